// The application's imprint parameters turned into the imprinter's blocks.
#include <cstddef>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/imprinter.h"
#include "device/imprinter_blocks.h"

// The build fails if the record's size or the listed field offsets ever move.
static_assert(sizeof(ImprinterParameter) == 96, "ImprinterParameter is 96 bytes");
static_assert(offsetof(ImprinterParameter, CounterSymbol) == 8 && offsetof(ImprinterParameter, CounterSymbolLength) == 18 &&
                  offsetof(ImprinterParameter, dwCounterStartValue) == 28 &&
                  offsetof(ImprinterParameter, dwPrintImageSize) == 40 &&
                  offsetof(ImprinterParameter, DateTimeType) == 44 && offsetof(ImprinterParameter, DateTimeSymbol) == 46 &&
                  offsetof(ImprinterParameter, DateTimeSymbolLength) == 52 &&
                  offsetof(ImprinterParameter, dwDateTimeYPosition) == 58 &&
                  offsetof(ImprinterParameter, EnableMultiPagesSetting) == 62 &&
                  offsetof(ImprinterParameter, dwMultiPagesSettingSize) == 63,
              "ImprinterParameter layout");

namespace {
// DateTimeType runs from 1 to 6, and 0 turns date-time off.
constexpr uint8_t kMaxDateTimeType = 6;

void LogParameter(const ImprinterParameter& p) {
    DebugPrint(1, " ImprinterParameter.EnableCounter = %d", p.EnableCounter);
    DebugPrint(1, " ImprinterParameter.EnablePrintImage = %d", p.EnablePrintImage);
    DebugPrint(1, " ImprinterParameter.CounterLength = %d", p.CounterLength);
    DebugPrint(1, " ImprinterParameter.DigitNumberDirection = %d", p.DigitNumberDirection);
    DebugPrint(1, " ImprinterParameter.dwCounterStartValue = %d", int(p.dwCounterStartValue));
    DebugPrint(1, " ImprinterParameter.dwCounterYPosition = %d", int(p.dwCounterYPosition));
    DebugPrint(1, " ImprinterParameter.dwPrintImageYPosition = %d", int(p.dwPrintImageYPosition));
    DebugPrint(1, " ImprinterParameter.dwPrintImageSize = %d", int(p.dwPrintImageSize));
    DebugPrint(1, " ImprinterParameter.DateTimeType = %d", p.DateTimeType);
    DebugPrint(1, " ImprinterParameter.DateTimeSeparateSymbolDirection = %d", p.DateTimeSeparateSymbolDirection);
    DebugPrint(1, " ImprinterParameter.dwDateTimeYPosition = %d", int(p.dwDateTimeYPosition));
    DebugPrint(1, " ImprinterParameter.EnableMultiPagesSetting = %d", p.EnableMultiPagesSetting);
    DebugPrint(1, " ImprinterParameter.dwMultiPagesSettingSize = %d", int(p.dwMultiPagesSettingSize));
}

// Text bytes: two per character, as many characters as the length bytes add up to.
uint64_t TextBytes(const uint8_t* lengths, size_t count) {
    // The length bytes are 8-bit, so ten of them come to at most 2550 characters, which is 5100
    // bytes. For example, lengths adding up to 12 give 24 text bytes.
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += lengths[i];
    return 2 * sum;
}
}  // namespace

int32_t Imprinter::TakeParameters(const ImprinterParameter& p, const uint8_t* counterText, const uint8_t* image,
                                  const uint8_t* dateTimeText, const uint8_t* multiPage) {
    // Clearing and freeing first means blocks and flags from an earlier call never mix with this
    // record's.
    ClearParameterFlags();
    FreeImprinterBuffers();
    LogParameter(p);
    // Date-time has no flag of its own: any nonzero type turns it on.
    const bool counter = p.EnableCounter != 0, printImage = p.EnablePrintImage != 0, dateTime = p.DateTimeType != 0;
    // With nothing enabled, the flags stay cleared and no blocks are kept; that counts as success.
    if (!counter && !printImage && !dateTime) return 0;
    // Date-time types 1 to 6 name the kinds 0 to 5; another would be sent as a kind that
    // does not exist.
    if (p.DateTimeType > kMaxDateTimeType) {
        DebugPrint(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
        return RZ_ERR_PARAMETER;
    }
    m_bEnabled = true;
    if (counter) {
        m_bCounter = true;
        m_dwCounterStart = p.dwCounterStartValue;
        m_dwCounterLength = p.CounterLength;
        m_dwCounterY = p.dwCounterYPosition;
    }
    // Every block taken from application data is bounded, and its data must be there.
    if (counter || dateTime) {
        // The counter text block is built when either counter or date-time is enabled. With zero
        // lengths it is the 29-byte head and needs no text; otherwise a null counterText empties
        // it and the record is refused.
        const uint64_t n = TextBytes(p.CounterSymbolLength, 10);
        m_counterText = BuildImprinterCounterText(p.DigitNumberDirection, p.CounterSymbol, p.CounterSymbolLength,
                                                  counterText, n);
        if (m_counterText.empty()) return RZ_ERR_PARAMETER;
    }
    if (printImage) {
        m_bImage = true;
        m_dwImageY = p.dwPrintImageYPosition;
        // A null image is refused only when dwPrintImageSize is nonzero.
        m_image = BuildImprinterDataBlock(image, p.dwPrintImageSize);
        if (m_image.empty()) return RZ_ERR_PARAMETER;
    }
    if (dateTime) {
        m_bDateTime = true;
        // Types 1 to 6 become kinds 0 to 5, which is what the format bits carry.
        m_byDateTimeKind = uint8_t(p.DateTimeType - 1);
        m_dwDateTimeY = p.dwDateTimeYPosition;
        // A null dateTimeText leaves no date-time text block; the date-time flag stays set.
        if (dateTimeText) {
            const uint64_t n = TextBytes(p.DateTimeSymbolLength, 6);
            m_dateTimeText = BuildImprinterDateTimeText(p.DateTimeSeparateSymbolDirection, p.DateTimeSymbol,
                                                        p.DateTimeSymbolLength, dateTimeText, n);
        }
    }
    if (p.EnableMultiPagesSetting) {
        m_bMultiPage = true;
        const uint64_t size = p.dwMultiPagesSettingSize;
        // The settings are copied behind a 7-byte head, so the check reads them from offset 7 of
        // the block.
        m_multiPage = BuildImprinterDataBlock(multiPage, size);
        if (m_multiPage.empty()) return RZ_ERR_PARAMETER;
        // The check is given the raw DateTimeType, not the kind, because KindFits compares types.
        if (!ImprinterMultiPageValid(m_multiPage.data() + 7, size, printImage, counter, dateTime, p.DateTimeType)) {
            DebugPrint(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
            return RZ_ERR_PARAMETER;
        }
    }
    return 0;
}
