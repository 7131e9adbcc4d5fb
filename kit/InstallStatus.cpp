// InstallStatus: the job and progress record shared by the user-interface
// thread and the worker, under a semaphore lock.
#include "kit/InstallStatus.h"

#include <cerrno>

// Holds the status's lock for one scope: waits for it (resuming a wait that a
// signal interrupts) and posts it on every way out, exceptions included.
class InstallStatus::Locked {
public:
    explicit Locked(sem_t& lock) : lock_(lock) {
        while (sem_wait(&lock_) != 0 && errno == EINTR) {
        }
    }
    ~Locked() { sem_post(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    sem_t& lock_;
};

InstallStatus::InstallStatus() : stop_(ownStop_) { Init(); }

InstallStatus::InstallStatus(StopRequest& stop) : stop_(stop) { Init(); }

InstallStatus::~InstallStatus() { sem_destroy(&lock_); }

void InstallStatus::Init() {
    targetDir_ = WideString();
    message_ = WideString();
    stop_.WithdrawCancel();
    // The constructor has already made the lock; a second sem_init of a live
    // semaphore is undefined, so the old one is destroyed first.
    if (lockCreated_) {
        sem_destroy(&lock_);
    }
    sem_init(&lock_, 0, 1);
    lockCreated_ = true;
}

void InstallStatus::StartJob(KitArchive* kit, const WideString& target) {
    Locked locked(lock_);
    stop_.WithdrawCancel();
    errorCode_ = 0;
    percent_ = 0;
    kit_ = kit;
    targetDir_ = target;
    if (!targetDir_.IsEmpty()) {
        const char16_t last = targetDir_[targetDir_.Length() - 1];
        if (last != u'/' && last != u'\\') {
            targetDir_.Append(u"/", 1);
        }
    }
}

void InstallStatus::GetJob(KitArchive*& kit, WideString& target) const {
    Locked locked(lock_);
    kit = kit_;
    target = targetDir_;
}

void InstallStatus::SetCancel(bool value) {
    if (value) {
        stop_.Request(StopRequest::kCancelled);
    } else {
        stop_.WithdrawCancel();
    }
}

void InstallStatus::SetProgress(int32_t code, const WideString& message, int32_t percent) {
    Locked locked(lock_);
    errorCode_ = code;
    message_ = message;
    percent_ = percent;
}

void InstallStatus::GetProgress(int32_t& code, WideString& message, int32_t& percent) const {
    Locked locked(lock_);
    code = errorCode_;
    message = message_;
    percent = percent_;
}
