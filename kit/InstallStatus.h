// InstallStatus: the record through which the user-interface thread hands an
// installation job to the worker thread and follows its progress.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "core/WideString.h"

class KitArchive;

// Every field is read and written under one lock, a process-private POSIX
// semaphore of value 1. Each operation waits for it, copies its values and
// posts it again on every way out, also when a string copy throws (the
// exception travels on after the post). Strings copied in and out share heap
// blocks whose counts change atomically, so a copy taken under the lock stays
// valid after the other thread replaces the field.
//
// The user-interface thread calls Init, StartJob, WatchStopFlag, SetCancel
// and GetProgress (and SetProgress once, from the dialog's constructor); the
// worker calls GetJob, SetProgress and IsCancelled. No operation fails or
// returns a code.
class InstallStatus {
public:
    // Calls Init.
    InstallStatus();
    ~InstallStatus();
    InstallStatus(const InstallStatus&) = delete;
    InstallStatus& operator=(const InstallStatus&) = delete;

    // Empties the target directory and the message and creates the lock anew.
    // Takes no lock: only while no other thread uses the record.
    void Init();

    // Stores a job: clears the cancel request, sets the code and the percent
    // to 0, stores kit and target, and appends one "/" to a target that is not
    // empty and ends neither in "/" nor in "\". The message is not touched.
    void StartJob(KitArchive* kit, const WideString& target);
    // Copies out the job's kit (not owned by the record) and target.
    void GetJob(KitArchive*& kit, WideString& target) const;

    // The cancel request of the Cancel button; StartJob clears it.
    void SetCancel(bool value);
    // True while the cancel request is set, and also once the watched stop
    // flag is non-zero: the worker treats both alike.
    bool IsCancelled() const;
    // Watches `flag`, a request to end that a signal handler sets: it is
    // lock-free, so the handler writes it without the status's lock, and no
    // job clears it. `flag` must outlive every later call; null watches none.
    void WatchStopFlag(const std::atomic<int>* flag);

    // The progress triple: the code (0 while no error is known, else the file
    // error code that ended the run), the message (the destination being
    // copied, the finish text or the error text) and the percent (0 to 100),
    // always written and read together.
    void SetProgress(int32_t code, const WideString& message, int32_t percent);
    void GetProgress(int32_t& code, WideString& message, int32_t& percent) const;

private:
    class Locked;

    mutable sem_t lock_;
    bool lockCreated_ = false;
    KitArchive* kit_ = nullptr;
    WideString targetDir_;
    bool cancelRequested_ = false;
    const std::atomic<int>* stopFlag_ = nullptr;
    int32_t errorCode_ = 0;
    WideString message_;
    int32_t percent_ = 0;
};
