// Ends a page: skips what the application did not read, reads on to the packet that
// ends the sheet, takes its status, message and MICR data, and decides whether a rear
// page follows and whether the job goes on.
#pragma once

struct DeviceContext;

// True when the page ended without an error that stops the job.
bool EndPage(DeviceContext* ctx);
