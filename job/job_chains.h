// The job's image-process chains (front, rear, IR/UV) from the model's stage plans; the
// stage planning of a job plugs in here.
#pragma once

struct DeviceContext;

// Throws SetupFailure when a chain cannot be set up. Sets the JPEG transcode flag when a
// JPEG job has a chain to run.
void BuildJobChains(DeviceContext* ctx);
