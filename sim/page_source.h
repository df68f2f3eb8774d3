// The paper in the scanner's feeder: generated sheets (in device pixels), or PNM files of a
// directory taken in name order, paper of one resolution. A job that reads rear sides
// (duplex or rear only) takes sheets of two sides (`twoSided`): odd files are fronts and
// even files backs; other jobs take each file as a sheet.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/page_image.h"

namespace sim {
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual uint32_t SheetsLeft(bool twoSided) const = 0;
    // Takes the next sheet off the stack; `sheet` is its feed number. Paper of its own
    // resolution is seen at the window's xRes x yRes (0: as it is). False when empty or a
    // page cannot be read (reason in *error).
    virtual bool Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
                      std::unique_ptr<PageImage>* rear, std::string* error) = 0;
    // Loads paper: generated sources add sheets, a directory puts its whole stack back.
    virtual void Load(uint32_t sheets) = 0;
    // The images Feed will give for the sheet `ahead` places below the top of the stack
    // (0: the next; `sheet` its feed number then), without taking it. False when there is
    // no such sheet or the source cannot tell before it feeds (files are read then).
    virtual bool Peek(bool /*twoSided*/, uint32_t /*ahead*/, uint32_t /*sheet*/, uint32_t /*xRes*/, uint32_t /*yRes*/,
                      std::unique_ptr<PageImage>* /*front*/, std::unique_ptr<PageImage>* /*rear*/) const {
        return false;
    }
    // The images Feed will give for the next sheet (`sheet` its feed number), without taking
    // it; a source whose files are read when fed reads the next one now. False when there is
    // no sheet or it cannot be read.
    virtual bool PeekNext(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                          std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear) const {
        return Peek(twoSided, 0, sheet, xRes, yRes, front, rear);
    }
};

class GeneratedPageSource : public PageSource {
public:
    // paperLines: lines of each sheet (0: as long as the window).
    explicit GeneratedPageSource(uint32_t sheets, uint32_t paperLines = 0) : left_(sheets), paperLines_(paperLines) {}
    uint32_t SheetsLeft(bool) const override { return left_; }
    // Generated pages are in device pixels at any resolution.
    bool Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
              std::unique_ptr<PageImage>* rear, std::string* error) override;
    void Load(uint32_t sheets) override { left_ += sheets; }
    // A generated sheet is a function of its feed number alone.
    bool Peek(bool twoSided, uint32_t ahead, uint32_t sheet, uint32_t xRes, uint32_t yRes,
              std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear) const override;

private:
    uint32_t left_;
    uint32_t paperLines_;
};

class PnmDirectorySource : public PageSource {
public:
    // nullptr when the directory cannot be listed. dpi: the resolution of the paper.
    static std::unique_ptr<PnmDirectorySource> Open(const std::string& dir, uint32_t dpi, std::string* error);
    uint32_t SheetsLeft(bool twoSided) const override;
    bool Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
              std::unique_ptr<PageImage>* rear, std::string* error) override;
    void Load(uint32_t) override { next_ = 0; }
    bool PeekNext(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
                  std::unique_ptr<PageImage>* rear) const override;
    const std::vector<std::string>& Files() const { return files_; }

private:
    // The sheet whose front is file `at`; *files the files it takes.
    bool LoadSheet(size_t at, bool twoSided, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
                   std::unique_ptr<PageImage>* rear, size_t* files, std::string* error) const;
    std::vector<std::string> files_;
    size_t next_ = 0;
    uint32_t dpi_ = 300;
};
}  // namespace sim
