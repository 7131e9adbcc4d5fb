// WorkerThread: the installation worker, a POSIX thread that runs the install
// engine once.
#include "kit/WorkerThread.h"

#include <csignal>

#include "core/FailureReport.h"
#include "core/FileError.h"
#include "kit/InstallEngine.h"
#include "kit/InstallStatus.h"
#include "kit/StopRequest.h"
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

void WorkerThread::Reset() { createResult_ = -1; }

// User-interface thread.
void WorkerThread::Start(InstallStatus* job) {
    job_ = job;
    createResult_ = -1;
    pthread_attr_t attributes;
    const int initialised = pthread_attr_init(&attributes);
    if (initialised == 0) {
        // The thread begins with the ending signals blocked, as
        // WorkerThreadMain keeps them.
        const sigset_t ending = EndingSignals();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &ending, &previous);
        createResult_ = pthread_create(&thread_, &attributes, WorkerThreadMain, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attributes);
    }
    if (createResult_ != 0) {
        // The line comes before the post, so that it is written by the time
        // the error box shows.
        ReportFailure("worker thread could not start",
                      SystemErrorText(initialised != 0 ? initialised : createResult_));
        PostNotRun(job_, FileErrorInvalidParameter);
    }
}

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
    // The signals that end the installer are handled on another thread, and
    // the user-interface thread then stops the run and waits for its
    // rollback; here they would only cut a utility's wait short.
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    auto* self = static_cast<WorkerThread*>(worker);
    if (self->job_->IsCancelled()) {
        PostNotRun(self->job_, FileErrorCancelled);
        return nullptr;
    }
    // The result has reached the status; the code is not needed here.
    static_cast<void>(RunInstallOnce(self->job_));
    return nullptr;
}
