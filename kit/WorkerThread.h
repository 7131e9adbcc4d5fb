// WorkerThread: the one background thread, which runs the install engine once
// on the job held in an InstallStatus.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class InstallStatus;

// The user-interface thread calls Reset, Start, RequestStop and Join; the
// worker runs WorkerThreadMain. The stop request is the one value the two
// share without the status's lock; everything else goes through the status.
//
// Whatever happens, the status ends with a non-zero code or 100 percent, so a
// progress pump that waits for either always ends:
//   - the engine's run posts its own result;
//   - when no thread can be made, Start posts FileErrorInvalidParameter with
//     the text of "IDS_INSTALL_ERROR" at 0 percent;
//   - when the worker finds the stop request set before it has begun, it
//     posts FileErrorCancelled with the same text at 0 percent and runs
//     nothing.
class WorkerThread {
public:
    // Calls Reset.
    WorkerThread();
    // Waits for a worker that is still running (see Join).
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // No stop request, no thread.
    void Reset();
    // Starts the worker on job, which must outlive it (until Join returns).
    // Called once, after InstallStatus::StartJob.
    void Start(InstallStatus* job);
    // Keeps a worker that has not yet begun from running the job. A run that
    // has begun is stopped only through the status's cancel request.
    void RequestStop();
    // Waits for a started worker to end; returns at once when there is none
    // or it was already joined.
    void Join();

private:
    friend void* WorkerThreadMain(void* worker);

    InstallStatus* job_ = nullptr;
    std::atomic<bool> stopRequested_{false};
    pthread_t thread_{};
    // -1 while no thread exists; else the result of pthread_create (0: the
    // thread exists and has not been joined).
    int32_t createResult_ = -1;
};

// The thread's entry; worker points at the WorkerThread. Blocks SIGTERM,
// SIGINT and SIGHUP in the worker, so that the user-interface thread gets
// them. Returns null.
void* WorkerThreadMain(void* worker);
