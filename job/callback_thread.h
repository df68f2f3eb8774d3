// The application-callback thread of a page: reads the page through the read path into
// the transfer buffer block by block and hands each block to the application's callback.
#pragma once
#include <cstdint>

struct DeviceContext;

// Thread routine; the parameter is the DeviceContext.
unsigned APThread(void* param);

// Bytes of the application's page (its lines times its bytes per line); the size of an
// unknown-length page is the job's page estimate.
uint64_t ApplicationPageBytes(const DeviceContext* ctx);

// Largest transfer buffer a block of this job can fill: a raw page of known length
// (without the scanner's own processing) never delivers more than its own bytes in one
// block; other pages (compressed, processed or of unknown length) are capped at
// kTransferBufferCap or their page estimate, whichever is larger.
constexpr uint64_t kTransferBufferCap = uint64_t(64) << 20;
uint64_t TransferBufferBytes(const DeviceContext* ctx, uint64_t wanted);

// True on the application-callback thread of ctx (inside the application's callback).
bool OnApplicationCallbackThread(const DeviceContext* ctx);
// True on the application-callback thread of any device's job.
bool OnAnyApplicationCallbackThread();
// The device whose application-callback thread this is, or null.
const DeviceContext* CurrentCallbackContext();
