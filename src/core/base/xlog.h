#pragma once
// The process-wide diagnostic log.
//
// Until a destination is set the log writes UTF-8 to standard error. Once a
// file is chosen with TXLog::SetDestination it writes UTF-16LE text (with a
// byte-order mark) to that file. Writers fetch the stream anew for every
// message: TXLog::Instance()->Stream() << ... ;
//
// Several threads may write at once. Each thread's text is gathered in a line
// of its own and reaches the destination whole when the thread ends the line
// ("\n" or std::endl) or flushes the stream; an unfinished line is handed
// over when its thread ends, when the destination is closed, or at Release.
// Only the order of whole lines between threads is open. The stream's
// formatting state (precision, flags) is shared by all threads.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

class TXLogFileBuf;
class TXLogStdErrBuf;

// A wide output stream over a buffer it does not own. It always formats in
// the classic locale ("." as the decimal point), except that narrow character
// arrays and single characters are widened byte for byte (0xE9 -> U+00E9).
class logstream : public std::wostream {
public:
    explicit logstream(std::wstreambuf* buffer);
    virtual ~logstream();
};

// Writes a narrow string, each byte widened to one character (as a narrow
// character array is written).
std::wostream& operator<<(std::wostream& stream, const std::string& text);

class TXLog {
public:
    // The one log; created on first use.
    static TXLog* Instance();
    // Destroys the log: the current stream is deleted, the file flushed and
    // closed. A later Instance() creates a fresh log without a file.
    static void Release();

    // The current stream; a stream over standard error when none is set yet.
    // Valid until the next SetDestination or Release.
    logstream& Stream();
    // Makes `stream` (newly created, owned by the log from now on) current,
    // deleting the previous current stream.
    void SetStream(logstream* stream);
    // Switches the log to the file `path` (emptied when opened), or closes
    // the log file when `path` is empty. Never reports a failure.
    void SetDestination(const std::wstring& path);

    ~TXLog();

private:
    TXLog();
    TXLog(const TXLog&) = delete;
    TXLog& operator=(const TXLog&) = delete;

    std::unique_ptr<TXLogFileBuf> file_buffer;
    std::unique_ptr<TXLogStdErrBuf> stderr_buffer;
    std::unique_ptr<logstream> current_stream;
    std::recursive_mutex stream_mutex;
};
