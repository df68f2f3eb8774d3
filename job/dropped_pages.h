// The pages of sheets the scanner fed that a job's end throws away before the application
// has received them. The job's end counts what it reads away from the Read pipes (pages it
// reads past, whole or cut, and the rear pages of sheets whose front the application had),
// so that the call that ends the job can say that pages were lost.
#pragma once
#include <cstdint>

#include "job/packet_header.h"

// What one Read pipe's drains read away.
struct PipeDropTally {
    uint32_t pages = 0;          // pages read away
    uint32_t ends = 0;           // page ends counted
    uint32_t last[2] = {};       // the pages of the last two page ends counted, latest first
    bool afterScanEnd = false;   // the last page end was an end of scan with no image since
    bool reachedEnd = false;     // the job's last packet of the pipe was read away

    // One packet read away; `pages` is what a page end of this pipe stands for (two where the
    // rear page travels as raw bytes beside the front page). The end of page that the IO
    // thread adds after an end of scan closes the same page.
    void See(const PacketHeader& h, uint32_t pages);
};

struct DropTally {
    PipeDropTally pipe[2];    // the front and the rear Read pipe
    uint32_t rearPages = 0;   // rear pages of raw rear bytes whose front page ended the sheet
    // The application's rear page ended after the job had (its packets were not read): the
    // first page end of the rear pipe is that page's, no drop.
    bool rearPageLeft = false;
};

// The pages a job's end dropped. emptyEnds[k]: how many of pipe k's last page ends the IO
// thread wrote for a page no sheet was read for (they stand for no fed page); they are taken
// off only where the drain read that pipe to its end.
uint32_t DroppedPages(const DropTally& tally, const uint8_t emptyEnds[2]);
