#pragma once
// Reading the text files the program takes in (instrument exports, name
// files, reference-Ct files, scripts): each byte becomes the character of the
// same code, and CR LF reads as one line end.
#include <cstdint>
#include <string>

class TTextFileReader {
public:
    // Throws std::invalid_argument("Cannot open file: <path>") when the file
    // cannot be opened for reading.
    explicit TTextFileReader(const std::wstring& path);
    ~TTextFileReader();
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The next line without its end (LF, or CR LF); a CR not followed by LF
    // stays in the line. False at the end of the file. Throws
    // std::invalid_argument when the file cannot be read.
    bool ReadLine(std::wstring& line);
    // The file's size in bytes when it was opened.
    std::uint64_t Size() const { return size; }
    // Bytes read so far (up to the end of the last line returned).
    std::uint64_t Position() const { return position; }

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

// The whole file, each byte one character, CR LF turned into LF.
std::wstring ReadTextFile(const std::wstring& path);
