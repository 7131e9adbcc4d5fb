// WorkerThread: the installation worker, a POSIX thread that runs the install
// engine once.
#include "kit/WorkerThread.h"

#include <csignal>

#include "core/FileError.h"
#include "kit/InstallEngine.h"
#include "kit/InstallStatus.h"
#include "localization/LanguageRegistry.h"

namespace {

// A job that nothing will run still has to end the progress pump: post a
// failure in place of the run's own result.
void PostNotRun(InstallStatus* job, FileErrorCode code) {
    job->SetProgress(static_cast<int32_t>(code), LoadResourceString("IDS_INSTALL_ERROR"), 0);
}

}  // namespace

WorkerThread::WorkerThread() { Reset(); }

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Reset() {
    stopRequested_.store(false, std::memory_order_relaxed);
    createResult_ = -1;
}

// User-interface thread.
void WorkerThread::Start(InstallStatus* job) {
    stopRequested_.store(false, std::memory_order_relaxed);
    job_ = job;
    createResult_ = -1;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        createResult_ = pthread_create(&thread_, &attributes, WorkerThreadMain, this);
        pthread_attr_destroy(&attributes);
    }
    if (createResult_ != 0) {
        PostNotRun(job_, FileErrorInvalidParameter);
    }
}

// User-interface thread.
void WorkerThread::RequestStop() { stopRequested_.store(true, std::memory_order_relaxed); }

// User-interface thread.
void WorkerThread::Join() {
    if (createResult_ != 0) {
        return;
    }
    pthread_join(thread_, nullptr);
    createResult_ = -1;
}

// Worker thread.
void* WorkerThreadMain(void* worker) {
    // The signals that end the installer are the user-interface thread's to
    // handle (it stops the run and waits for its rollback); here they would
    // only cut a utility's wait short.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ending, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    auto* self = static_cast<WorkerThread*>(worker);
    if (self->stopRequested_.load(std::memory_order_relaxed)) {
        PostNotRun(self->job_, FileErrorCancelled);
        return nullptr;
    }
    // The result has reached the status; the code is not needed here.
    static_cast<void>(RunInstallOnce(self->job_));
    return nullptr;
}
