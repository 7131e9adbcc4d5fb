// InstallStatus: the record through which the user-interface thread hands an
// installation job to the worker thread and follows its progress.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "core/WideString.h"
#include "kit/StopRequest.h"

class KitArchive;

// Every field is read and written under one lock, a process-private POSIX
// semaphore of value 1. Each operation waits for it, copies its values and
// posts it again on every way out, also when a string copy throws (the
// exception travels on after the post). Strings copied in and out share heap
// blocks whose counts change atomically, so a copy taken under the lock stays
// valid after the other thread replaces the field.
//
// The cancel request is no field under the lock but the stop request that
// the status reads: the process's own one (which the signal handler and the
// display-loss handler set too), or one that the status keeps for itself.
//
// The user-interface thread calls Init, StartJob, SetCancel and GetProgress
// (and SetProgress once, from the dialog's constructor); the worker calls
// GetJob, SetProgress and IsCancelled. No operation fails or returns a code.
class InstallStatus {
public:
    // Both call Init. The first reads a stop request of its own; the second
    // reads `stop`, which must outlive it.
    InstallStatus();
    explicit InstallStatus(StopRequest& stop);
    ~InstallStatus();
    InstallStatus(const InstallStatus&) = delete;
    InstallStatus& operator=(const InstallStatus&) = delete;

    // Empties the target directory and the message, withdraws a Cancel and
    // creates the lock anew. Takes no lock: only while no other thread uses
    // the record.
    void Init();

    // Stores a job: withdraws a Cancel, sets the code and the percent
    // to 0, stores kit and target, and appends one "/" to a target that is not
    // empty and ends neither in "/" nor in "\". The message is not touched.
    void StartJob(KitArchive* kit, const WideString& target);
    // Copies out the job's kit (not owned by the record) and target.
    void GetJob(KitArchive*& kit, WideString& target) const;

    // The Cancel button: true asks the stop request to stop, false withdraws
    // a Cancel (a signal stays).
    void SetCancel(bool value);
    // True once anything has asked the stop request to stop.
    bool IsCancelled() const { return stop_.IsRequested(); }
    // The stop request that this status reads.
    StopRequest& Stop() const { return stop_; }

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
    StopRequest ownStop_;
    StopRequest& stop_;
    int32_t errorCode_ = 0;
    WideString message_;
    int32_t percent_ = 0;
};
