#pragma once
// Reading the text files the program takes in (instrument exports, name
// files, reference-Ct files, scripts): each byte becomes the character of the
// same code, and CR LF reads as one line end.
#include <cstdint>
#include <string>

// A text read line by line under those rules, from a file or from memory.
// The run file readers take their input as this type: it hands out lines
// whose characters are the file's bytes one to one, never decodes anything,
// and counts its position in bytes (a CR LF counts as two), which is what the
// readers report progress against.
class TTextInput {
public:
    virtual ~TTextInput() = default;
    // The next line without its end (LF, or CR LF); a CR not followed by LF
    // stays in the line. False at the end of the text.
    virtual bool ReadLine(std::wstring& line) = 0;
    // The length of the whole text in bytes.
    virtual std::uint64_t Size() const = 0;
    // Bytes read so far (up to the end of the last line returned).
    virtual std::uint64_t Position() const = 0;
};

class TTextFileReader : public TTextInput {
public:
    // Throws std::invalid_argument("Cannot open file: <path>") when the file
    // cannot be opened for reading.
    explicit TTextFileReader(const std::wstring& path);
    ~TTextFileReader() override;
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // Throws std::invalid_argument when the file cannot be read.
    bool ReadLine(std::wstring& line) override;
    // The file's size in bytes when it was opened.
    std::uint64_t Size() const override { return size; }
    std::uint64_t Position() const override { return position; }

private:
    bool Fill();

    std::wstring path;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::string buffer;
    std::size_t buffer_pos = 0;
    bool at_end = false;
};

// The same over bytes held in memory.
class TTextBytesReader : public TTextInput {
public:
    explicit TTextBytesReader(std::string bytes);

    bool ReadLine(std::wstring& line) override;
    std::uint64_t Size() const override { return bytes.size(); }
    std::uint64_t Position() const override { return position; }

private:
    std::string bytes;
    std::size_t position = 0;
};

// The whole file, each byte one character, CR LF turned into LF.
std::wstring ReadTextFile(const std::wstring& path);
