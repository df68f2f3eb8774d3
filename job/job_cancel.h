// The job's cancel flag, always under the job's lock: the application's thread sets and
// clears it while the worker threads read it.
#pragma once

struct DeviceContext;

bool ReadJobCancel(DeviceContext* ctx);
void WriteJobCancel(DeviceContext* ctx, bool cancel);

// A stop of the job from outside is under way (RZStopJob, and so a reset or the driver's
// stop; the job's tear-down), for the life of this object. Meanwhile the IO thread takes the
// job as cancelled and ends the sheet it reads at once, whatever the model's capabilities: a
// sheet the scanner never ends would hold that stop for ever. Raised before the stop waits
// for another thread's start or end of a page, so that one also ends.
class JobEndRequest {
public:
    explicit JobEndRequest(DeviceContext* ctx);
    ~JobEndRequest();
    JobEndRequest(const JobEndRequest&) = delete;
    JobEndRequest& operator=(const JobEndRequest&) = delete;

private:
    DeviceContext* ctx_;
};
bool JobEndRequested(DeviceContext* ctx);
// The same for a caller whose raise and lower are not one scope.
void RaiseJobEndRequest(DeviceContext* ctx, bool on);
