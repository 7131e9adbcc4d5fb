// WorkerThread: the one background thread, which runs the install engine once
// on the job held in an InstallStatus.
#pragma once

#include <pthread.h>

#include <cstdint>

class InstallStatus;

// The user-interface thread calls Reset, Start and Join; the worker runs
// WorkerThreadMain. Everything the two share goes through the status; the
// request to stop is the status's stop request (InstallStatus::SetCancel).
//
// Whatever happens, the status ends with a non-zero code or 100 percent, so a
// progress pump that waits for either always ends:
//   - the engine's run posts its own result;
//   - when no thread can be made, Start writes "worker thread could not
//     start: " and the system's reason on standard error and posts
//     FileErrorInvalidParameter with the text of "IDS_INSTALL_ERROR" at 0
//     percent;
//   - when the worker finds the status's stop request set before it has
//     begun, it posts FileErrorCancelled with the same text at 0 percent
//     and runs nothing.
class WorkerThread {
public:
    // Calls Reset.
    WorkerThread();
    // Waits for a worker that is still running (see Join).
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // No thread.
    void Reset();
    // Starts the worker on job, which must outlive it (until Join returns).
    // Called once, after InstallStatus::StartJob.
    void Start(InstallStatus* job);
    // Waits for a started worker to end; returns at once when there is none
    // or it was already joined.
    void Join();

private:
    friend void* WorkerThreadMain(void* worker);

    InstallStatus* job_ = nullptr;
    pthread_t thread_{};
    // -1 while no thread exists; else the result of pthread_create (0: the
    // thread exists and has not been joined).
    int32_t createResult_ = -1;
};

// The thread's entry; worker points at the WorkerThread. Blocks the ending
// signals (EndingSignals) in the worker, so that none is handled on it and
// cuts its wait for a utility short. Any other thread that does not block
// them may get one: the user-interface thread, and the threads that the
// toolkit starts from it (such as its pool for the folder chooser's file
// queries), which inherit its mask. That is safe, because the handler on
// whichever thread only sets the stop request and wakes the user-interface
// thread's main loop, which does the rest. Returns null.
void* WorkerThreadMain(void* worker);
