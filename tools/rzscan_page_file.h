// rzscan: one page file, written block by block into a hidden temporary file in the
// output folder as the page arrives, and renamed to its name when the page is complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// True when the folder can take files, or can be made where it is missing: the nearest
// folder on its path that exists is one this user may create folders in. Nothing is
// created. Else a reason and the exit code (2: the name is not one rzscan makes a folder
// of, since it has an extension: -o names a folder, never a file; 3: it cannot be used).
bool CheckOutputFolder(const std::string& folder, std::string* error, int* exitCode);
// Makes the folder with every missing folder on its path, and proves that files can be
// created in it. False with a reason.
bool MakeOutputFolder(const std::string& folder, std::string* error);

class PageFile {
public:
    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    ~PageFile() { Abandon(); }

    // Creates the temporary file with a PNM header for `pixels` x `lines` (the page's
    // length as asked; Finish corrects it when the scanner ended the sheet sooner).
    bool Create(const std::string& folder, const std::string& name, const char* magic, bool withMaxval,
                uint32_t pixels, uint32_t lines, std::string* error);
    // Appends a block of image bytes; false when it cannot be written (*error says why).
    // Called on the driver's callback thread, never at the same time as the others.
    bool Append(const uint8_t* data, size_t size, std::string* error);
    // The page is complete: the header gets the whole lines that came (a partial last line
    // is dropped), and the file takes its name. Without `replace` an existing file of that
    // name is never overwritten. *lines receives the page's length. When the name cannot be
    // taken the whole page stays under its temporary name (KeptPath) and *error says so.
    bool Finish(uint32_t bytesPerLine, bool replace, uint64_t* lines, std::string* error);
    // Removes the temporary file (nothing when there is none).
    void Abandon();

    const std::string& Path() const { return path_; }
    // The temporary file's name while the page is being written, else empty.
    const std::string& TempPath() const { return temp_; }
    uint64_t Bytes() const { return bytes_; }
    // The whole page's file when Finish could not give it its name, else empty.
    const std::string& KeptPath() const { return kept_; }

private:
    std::string Header(uint64_t lines, size_t width) const;

    int fd_ = -1;
    std::string temp_, path_, kept_, magic_;
    bool maxval_ = false;
    uint32_t pixels_ = 0, askedLines_ = 0;
    size_t headerSize_ = 0;
    uint64_t bytes_ = 0;
};
