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

// True on the application-callback thread of ctx (inside the application's callback).
bool OnApplicationCallbackThread(const DeviceContext* ctx);
