/*
 * A debugging layer over native mutexes. When tracking is on, every lock attempt gets a locker
 * record, guarded by the environment mutex and linked both into its mutex and into a process-wide
 * list. From these records it reports recursive locks, unlocks of mutexes not held, unlocks out of
 * order, destroys while locked, and lock orders that reverse an order seen earlier. Each lock runs
 * preLock, then the native lock, then postLock; each unlock runs preUnlock, then the native
 * unlock, then completeUnlock. With tracking off, the public calls only touch the native mutex.
 */
#include "common/wq_environment/mutex.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "common/data_structures/linked_list.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/wq_environment.h"

namespace {

// Both signature fields hold the live value from creation on. Destroy overwrites them with the
// destroyed value before the memory is freed, so a later check that still reads that memory prints
// the destroyed value.
constexpr uint32_t kLiveSignature = 0x1298f1c3u;
constexpr uint32_t kDestroyedSignature = 0x7412b09au;

// Allocation names handed to the environment allocator for each kind of record.
const char kMutexName[] = "WqMutex";
const char kLockerName[] = "WqMutexLocker";
const char kDeadlockName[] = "WqMutexDeadlock";

} // namespace

struct WqMutexLocker;
struct WqMutexDeadlock;

// The mutex record. Its tracking lists are guarded by the environment
// mutex; the native mutex is what callers actually wait on.
struct WqMutex {
    // startSignature and endSignature bracket the record's fields; checkSignatures compares both
    // with kLiveSignature.
    uint32_t startSignature;
    WqNativeMutex native;
    const char *name;
    const char *file;
    uint32_t line;
    // Link in lists().allMutexes, added last by wq_mutex_create and removed by destroy.
    LinkedListLink registryLink;
    LinkedList lockers;      // WqMutexLocker, in order of attempt
    LinkedList predecessors; // WqMutexDeadlock: mutexes held when this one was locked
    LinkedList successors;   // WqMutexDeadlock naming this mutex as the held one
    bool orderExempt;
    bool verbose;
    // Set by wq_mutex_set_context, cleared by preUnlock, passed to the enumerate callback.
    uint32_t context[2];
    // Granted holds not yet unlocked. lockTime is the g_clock value when the count went from 0 to
    // 1.
    uint32_t lockCount;
    uint64_t lockTime;
    uint32_t endSignature;
    // Scratch of one order check (see checkOrder), valid while its pass
    // number equals the check's.
    uint64_t predecessorPass;       // this mutex is among the attempted one's predecessors
    uint64_t conflictPass;          // conflictRecord names the attempted mutex
    WqMutexDeadlock *conflictRecord;

    WqMutex() : registryLink(this) {}
};

// One thread's attempt on one mutex, from pre-lock until the unlock
// completes. Recycled through the free pool, never freed.
struct WqMutexLocker {
    WqMutex *mutex; // cleared when the mutex is destroyed during the unlock
    LinkedListLink mutexLink;
    LinkedListLink processLink; // in the list of all lockers or the free pool
    const char *file;
    uint32_t line;
    // thread is the wq_thread_get_id value of the attempting thread; sequence is taken from
    // g_lockerSequence, one number per attempt.
    uint32_t thread;
    uint32_t sequence;
    // trylock is true from a trylock's pre-lock until it is granted; granted is set by postLock;
    // unlocking runs from preUnlock until completeUnlock.
    bool trylock;
    bool granted;
    bool unlocking;

    WqMutexLocker() : mutexLink(this), processLink(this) {}
};

// "other was held when owner was locked": one record per ordered pair, with
// the sites of its first occurrence.
struct WqMutexDeadlock {
    LinkedListLink ownerLink; // in the owner's predecessors
    WqMutex *other;
    LinkedListLink otherLink; // in other's successors
    // otherFile and otherLine give the site where other was held; file and line give the site
    // where owner was attempted.
    const char *otherFile;
    uint32_t otherLine;
    const char *file;
    uint32_t line;
    WqMutex *owner;

    WqMutexDeadlock() : ownerLink(this), otherLink(this) {}
};

namespace {

// Process-wide tracking state, guarded by the environment mutex, except the
// tracking flag (set once at start) and the clock (a plain stamp).
std::atomic<bool> g_tracking{false};
// Order checking starts enabled but only runs inside preLock, which runs only while tracking is
// on.
bool g_orderChecking = true;
bool g_assertOnDeadlock = false;
// Advanced by the caller through wq_mutex_set_clock; lockTime and the limits of
// wq_mutex_report_long_locks use the caller's units.
std::atomic<uint64_t> g_clock{0};
uint32_t g_lockerSequence = 0;
uint64_t g_orderPass = 0; // numbers the order checks, for the marks on WqMutex

// The lists are made on first use: a mutex may be created by another file's
// static initialiser, before this file's globals would be constructed.
struct TrackingLists {
    LinkedList allMutexes;
    LinkedList allLockers;
    LinkedList freeLockers;
};

// A function-local static, built on the first call whichever file's initialiser makes that call.
TrackingLists &lists()
{
    static TrackingLists instance;
    return instance;
}

// Each link's owner is the object that passed this to the link's constructor, so T must match what
// the list holds.
template <typename T> T *ownerOf(LinkedListLink *link)
{
    return static_cast<T *>(link->getOwner());
}

// Holds the environment mutex for one scope. It is a native mutex, so taking it never re-enters
// the tracking code.
class EnvironmentLock {
public:
    EnvironmentLock() : m_mutex(wq_environment_get_mutex()) { wq_native_mutex_lock(m_mutex); }
    ~EnvironmentLock() { wq_native_mutex_unlock(m_mutex); }

private:
    WqNativeMutex m_mutex;
};

// Only reports. The caller carries on with the lock or unlock either way.
void checkSignatures(const WqMutex *mutex, const char *step, uint32_t thread, const char *file, uint32_t line)
{
    if (mutex->startSignature != kLiveSignature)
        wq_fprintf(stderr, "mutex %s with invalid start signature %08X (thread %08X, \"%s\", line %u)\n", step,
                     mutex->startSignature, thread, file, line);
    if (mutex->endSignature != kLiveSignature)
        wq_fprintf(stderr, "mutex %s with invalid end signature %08X (thread %08X, \"%s\", line %u)\n", step,
                     mutex->endSignature, thread, file, line);
}

// Walks from the newest attempt backwards, so for lockers [A by 1, B by 2, C by 1] and thread 1 it
// returns C.
WqMutexLocker *newestLockerOf(WqMutex *mutex, uint32_t thread)
{
    for (LinkedListLink *link = mutex->lockers.getLast(); link; link = link->getPrevious()) {
        WqMutexLocker *locker = ownerOf<WqMutexLocker>(link);
        if (locker->thread == thread)
            return locker;
    }
    return nullptr;
}

// Detaches the locker from its mutex and puts it in the free pool. Its mutex pointer is cleared so
// list walkers skip it.
void releaseLocker(WqMutexLocker *locker)
{
    locker->mutexLink.remove();
    locker->mutex = nullptr;
    locker->processLink.addAtEnd(&lists().freeLockers);
}

// A pooled locker is reused first. Otherwise a new one is allocated; null means memory is short.
WqMutexLocker *takeLocker()
{
    WqMutexLocker *locker = static_cast<WqMutexLocker *>(lists().freeLockers.popFirst());
    if (locker)
        return locker;
    void *memory = wq_environment_get_allocator()->allocate(sizeof(WqMutexLocker), kLockerName);
    return memory ? new (memory) WqMutexLocker : nullptr;
}

// Unlinks the record from both mutexes' lists before freeing it, so neither list keeps a pointer
// to freed memory.
void freeDeadlockRecord(WqMutexDeadlock *record)
{
    record->ownerLink.remove();
    record->otherLink.remove();
    record->~WqMutexDeadlock();
    wq_environment_get_allocator()->free(record);
}

// Each free unlinks the first record, so the loop ends once the list is empty.
void freeRecordsOf(LinkedList *list)
{
    while (WqMutexDeadlock *record = static_cast<WqMutexDeadlock *>(list->firstOwner()))
        freeDeadlockRecord(record);
}

// Thread T attempts M: report every order H-then-M that contradicts a
// recorded M-then-H, then record H-then-M for every H that T holds.
//
// Each ordered pair has at most one record, so instead of searching the
// lists of every held H (quadratic in the number of locks held) one walk of
// M's two lists marks the mutexes that already have a record with M; the
// reports and records come out the same, in the same order.
void checkOrder(WqMutex *mutex, uint32_t thread, const char *file, uint32_t line)
{
    // A fresh pass number makes the marks left by earlier checks stale, so no mutex has to be
    // cleared first.
    uint64_t pass = ++g_orderPass;
    // Marks every H that already has a record "H held when M locked", so no duplicate record is
    // made below.
    for (LinkedListLink *link = mutex->predecessors.getFirst(); link; link = link->getNext())
        ownerOf<WqMutexDeadlock>(link)->other->predecessorPass = pass;
    // Each successor record (owner O, other M) says M was held when O was locked; O is marked and
    // that record kept for its sites.
    for (LinkedListLink *link = mutex->successors.getFirst(); link; link = link->getNext()) {
        WqMutexDeadlock *record = ownerOf<WqMutexDeadlock>(link);
        record->owner->conflictPass = pass;
        record->owner->conflictRecord = record;
    }
    // Only granted lockers of this thread count as held. Lockers whose mutex was destroyed, and M
    // itself, are skipped.
    for (LinkedListLink *link = lists().allLockers.getFirst(); link; link = link->getNext()) {
        WqMutexLocker *held = ownerOf<WqMutexLocker>(link);
        WqMutex *other = held->mutex;
        if (!held->granted || held->thread != thread || !other || other == mutex)
            continue;
        uint32_t num_potential_deadlocks_detected = 0;
        // For example, thread 1 locked A and then B, recording (owner B, other A). Later thread 2,
        // holding B, attempts A. A's successors contain that record, so B is marked and reported
        // here.
        if (other->conflictPass == pass && !mutex->orderExempt && !other->orderExempt) {
            WqMutexDeadlock *seen = other->conflictRecord;
            wq_fprintf(stderr, "potential mutex deadlock detected at %s:%u:\n", file, line);
            wq_fprintf(stderr, "  earlier lock at %s:%u\n", held->file, held->line);
            wq_fprintf(stderr, "  conflicts with:\n");
            // The record's other side is M, so otherFile is where M was held; file is where the
            // held mutex was locked.
            wq_fprintf(stderr, "  %s locked at %s:%u\n", mutex->name, seen->otherFile, seen->otherLine);
            wq_fprintf(stderr, "  %s locked at %s:%u\n", other->name, seen->file, seen->line);
            num_potential_deadlocks_detected++;
        }
        // The count is per held mutex, so with the assertion enabled the first conflict fails
        // right after its report.
        if (g_assertOnDeadlock)
            WQ_ASSERT(num_potential_deadlocks_detected == 0);
        if (other->predecessorPass == pass)
            continue;
        void *memory = wq_environment_get_allocator()->allocate(sizeof(WqMutexDeadlock), kDeadlockName);
        if (!memory)
            continue; // untracked pair: memory is short, the lock still goes on
        WqMutexDeadlock *record = new (memory) WqMutexDeadlock;
        record->owner = mutex;
        record->other = other;
        record->otherFile = held->file;
        record->otherLine = held->line;
        record->file = file;
        record->line = line;
        record->ownerLink.addAtEnd(&mutex->predecessors);
        record->otherLink.addAtEnd(&other->successors);
        // Marked at once so that a second granted locker of the same mutex by this thread adds no
        // second record.
        other->predecessorPass = pass;
    }
}

// Runs before the native lock, so the recursion and order reports are written before the thread
// can block.
void preLock(WqMutex *mutex, const char *file, uint32_t line, bool trylock)
{
    uint32_t thread = wq_thread_get_id();
    EnvironmentLock lock;
    checkSignatures(mutex, "pre-lock", thread, file, line);
    if (WqMutexLocker *existing = newestLockerOf(mutex, thread)) {
        wq_fprintf(stderr, "recursive mutex lock of \"%s\" (\"%s\", line %u)\n", mutex->name, mutex->file,
                     mutex->line);
        wq_fprintf(stderr, "  first = \"%s\" line %u\n", existing->file, existing->line);
        wq_fprintf(stderr, "  second = \"%s\" line %u\n", file, line);
    }
    if (mutex->verbose)
        wq_printf("%08X: mutex %s of \"%s\" attempted at %s:%u\n", thread, trylock ? "trylock" : "lock",
                    mutex->name, file, line);
    WqMutexLocker *locker = takeLocker();
    if (!locker)
        return; // untracked attempt; post-lock reports it as unknown
    locker->mutex = mutex;
    locker->file = file;
    locker->line = line;
    locker->thread = thread;
    // Counts every tracked attempt, trylocks included, whatever their outcome.
    locker->sequence = g_lockerSequence++;
    locker->trylock = trylock;
    locker->granted = false;
    locker->unlocking = false;
    locker->mutexLink.addAtEnd(&mutex->lockers);
    locker->processLink.addAtEnd(&lists().allLockers);
    if (g_orderChecking)
        checkOrder(mutex, thread, file, line);
}

void postLock(WqMutex *mutex, const char *file, uint32_t line, bool granted)
{
    uint32_t thread = wq_thread_get_id();
    EnvironmentLock lock;
    checkSignatures(mutex, "post-lock", thread, file, line);
    WqMutexLocker *locker = newestLockerOf(mutex, thread);
    // An already granted newest locker means preLock could not record this attempt, since a
    // recorded one would be the newest and not yet granted.
    if (!locker) {
        wq_fprintf(stderr, "unknown mutex lock\n");
    } else if (locker->granted) {
        if (granted)
            wq_fprintf(stderr, "mutex debug lock invalid - already locked\n");
        else if (mutex->verbose)
            wq_printf("%08X: mutex lock of \"%s\" not granted to %s:%u\n", thread, mutex->name, file, line);
    } else if (granted) {
        if (mutex->verbose)
            wq_printf("%08X: mutex lock of \"%s\" acquired by %s:%u\n", thread, mutex->name, file, line);
        // Cleared so that preUnlock does not take the held lock for a trylock still in progress.
        locker->trylock = false;
        locker->granted = true;
    } else if (locker->trylock) {
        // A failed trylock leaves nothing held, so its locker goes back to the pool.
        releaseLocker(locker);
    } else {
        wq_fprintf(stderr, "mutex debug lock invalid - unlocked, but lock not granted\n");
    }
    // Counts every grant, even one without a locker. A recursive grant taking the count from 1 to
    // 2 keeps the first stamp.
    if (granted && ++mutex->lockCount == 1)
        mutex->lockTime = g_clock.load(std::memory_order_relaxed);
}

WqMutexLocker *preUnlock(WqMutex *mutex, const char *file, uint32_t line)
{
    uint32_t thread = wq_thread_get_id();
    EnvironmentLock lock;
    checkSignatures(mutex, "pre-unlock", thread, file, line);
    // Returns the locker that completeUnlock must finish, or null after a report.
    WqMutexLocker *locker = newestLockerOf(mutex, thread);
    const char *problem = nullptr;
    if (!locker) {
        wq_fprintf(stderr, "unknown mutex preUnlock at %s:%u\n", file, line);
        return nullptr;
    }
    if (locker->trylock)
        problem = "mutex debug preUnlock invalid - trylock() in progress\n";
    else if (!locker->granted)
        problem = "mutex debug preUnlock invalid - not locked\n";
    else if (locker->unlocking)
        problem = "mutex debug preUnlock invalid - unlock already in progress\n";
    if (problem) {
        wq_fprintf(stderr, "%s", problem);
        return nullptr;
    }
    if (mutex->verbose)
        wq_printf("%08X: mutex \"%s\" unlock started at %s:%u\n", thread, mutex->name, file, line);
    if (!mutex->orderExempt) {
        // Lockers are appended to allLockers as attempts are made, so any later one of this thread
        // with a live mutex is a newer lock that is still attempted or held.
        for (LinkedListLink *link = locker->processLink.getNext(); link; link = link->getNext()) {
            WqMutexLocker *later = ownerOf<WqMutexLocker>(link);
            WqMutex *other = later->mutex;
            if (later->thread != thread || !other || other->orderExempt)
                continue;
            wq_printf("mutex \"%s\" unlock at %s:%u; not most recent lock\n", mutex->name, file, line);
            wq_printf("  also have \"%s\" at %s:%u\n", other->name, later->file, later->line);
            // Reported once: the out-of-order mutex leaves all further checks.
            other->orderExempt = true;
        }
    }
    // Marks the locker as mid-release. A destroy seen now detaches it but leaves it for this
    // thread to finish.
    locker->unlocking = true;
    // The holder's context ends with the lock; cleared before the release.
    mutex->context[0] = 0;
    mutex->context[1] = 0;
    return locker;
}

// Runs after the native unlock, when the mutex may already have been destroyed. Destroy then left
// locker->mutex null, and only the locker is released.
bool completeUnlock(WqMutexLocker *locker, const char *file, uint32_t line)
{
    EnvironmentLock lock;
    if (!locker->granted) {
        wq_fprintf(stderr, "invalid mutex completeUnlock - not locked\n");
        return false;
    }
    if (!locker->unlocking) {
        wq_fprintf(stderr, "invalid mutex completeUnlock - not unlocking\n");
        return false;
    }
    if (WqMutex *mutex = locker->mutex) {
        if (mutex->verbose)
            wq_printf("%08X: mutex \"%s\" unlock complete at %s:%u\n", locker->thread, mutex->name, file, line);
        // The count is not taken below zero; a zero count is reported instead.
        if (mutex->lockCount == 0)
            wq_fprintf(stderr, "suspicious mutex completeUnlock - 0 lock count\n");
        else
            mutex->lockCount--;
    }
    releaseLocker(locker);
    return true;
}

// Always returns false, so the unlock paths can return its result directly.
bool unlockFailure(const char *file, uint32_t line)
{
    wq_fprintf(stderr, "mutex unlock failure at %s:%u\n", file, line);
    return false;
}

} // namespace

// Every field is set before the mutex is registered under the environment mutex, so list walkers
// never see a half-built record. It returns null, and frees the memory, when the allocation or the
// native mutex fails.
WqMutex *wq_mutex_create(const char *name, const char *file, uint32_t line)
{
    void *memory = wq_environment_get_allocator()->allocate(sizeof(WqMutex), kMutexName);
    if (!memory)
        return nullptr;
    WqMutex *mutex = new (memory) WqMutex;
    mutex->startSignature = kLiveSignature;
    mutex->endSignature = kLiveSignature;
    mutex->name = name;
    mutex->file = file;
    mutex->line = line;
    mutex->orderExempt = false;
    mutex->verbose = false;
    mutex->context[0] = 0;
    mutex->context[1] = 0;
    mutex->lockCount = 0;
    mutex->lockTime = 0;
    mutex->predecessorPass = 0;
    mutex->conflictPass = 0;
    mutex->conflictRecord = nullptr;
    mutex->native = wq_native_mutex_create();
    if (!mutex->native) {
        mutex->~WqMutex();
        wq_environment_get_allocator()->free(mutex);
        return nullptr;
    }
    EnvironmentLock lock;
    mutex->registryLink.addAtEnd(&lists().allMutexes);
    return mutex;
}

bool wq_mutex_destroy(WqMutex *mutex, const char *file, uint32_t line)
{
    // Destroying null does nothing and counts as success.
    if (!mutex)
        return true;
    uint32_t lockers, predecessors, successors;
    {
        EnvironmentLock lock;
        LinkedListLink *link = mutex->lockers.getFirst();
        while (link) {
            WqMutexLocker *locker = ownerOf<WqMutexLocker>(link);
            // The next link is read before release, because releaseLocker unlinks the current one.
            link = link->getNext();
            // Lockers still holding or waiting are reported and dropped. A locker mid-unlock is
            // only detached.
            if (!locker->unlocking) {
                wq_fprintf(stderr, "mutex destroy when locked for \"%s\" (thread %08X, \"%s\", line %u)\n",
                             mutex->name, locker->thread, mutex->file, mutex->line);
                wq_fprintf(stderr, "  %s \"%s\", line %u, thread %08X\n",
                             locker->granted ? "locked by" : "lock in progress at", locker->file, locker->line,
                             locker->thread);
                releaseLocker(locker);
            } else {
                if (mutex->verbose)
                    wq_printf("%08X: mutex \"%s\" destroyed during unlock\n", locker->thread, mutex->name);
                // The unlocking thread completes the locker later.
                locker->mutexLink.remove();
                locker->mutex = nullptr;
            }
        }
        // Records in both directions are freed, so no other mutex keeps a record that names this
        // one.
        freeRecordsOf(&mutex->predecessors);
        freeRecordsOf(&mutex->successors);
        mutex->registryLink.remove();
        // Counted after the clean-up; any nonzero length is reported together with the creation
        // site.
        lockers = mutex->lockers.count();
        predecessors = mutex->predecessors.count();
        successors = mutex->successors.count();
    }
    if (lockers || predecessors || successors) {
        wq_fprintf(stderr, "WqMutex destroy with list lengths %u / %u / %u\n", lockers, predecessors, successors);
        wq_fprintf(stderr, "  mutex created by %s:%u\n", mutex->file, mutex->line);
    }
    wq_native_mutex_destroy(mutex->native);
    mutex->startSignature = kDestroyedSignature;
    mutex->endSignature = kDestroyedSignature;
    mutex->~WqMutex();
    wq_environment_get_allocator()->free(mutex);
    return true;
}

// The tracking flag is read once per call. With tracking on, postLock is always told that the lock
// was granted, and the result is always true.
bool wq_lock(WqMutex *mutex, const char *file, uint32_t line)
{
    if (!g_tracking.load(std::memory_order_relaxed)) {
        wq_native_mutex_lock(mutex->native);
        return true;
    }
    preLock(mutex, file, line, false);
    wq_native_mutex_lock(mutex->native);
    postLock(mutex, file, line, true);
    return true;
}

bool wq_trylock(WqMutex *mutex, const char *file, uint32_t line)
{
    if (!g_tracking.load(std::memory_order_relaxed))
        return wq_native_mutex_trylock(mutex->native);
    // On failure, postLock hands the locker back to the pool; the native result is returned either
    // way.
    preLock(mutex, file, line, true);
    bool granted = wq_native_mutex_trylock(mutex->native);
    postLock(mutex, file, line, granted);
    return granted;
}

bool wq_unlock(WqMutex *mutex, const char *file, uint32_t line)
{
    if (!g_tracking.load(std::memory_order_relaxed)) {
        // Without tracking the native mutex is the only judge of ownership.
        if (platform_mutex_unlock(mutex->native) != PLATFORM_ERROR_NONE)
            return unlockFailure(file, line);
        return true;
    }
    WqMutexLocker *locker = preUnlock(mutex, file, line);
    if (!locker)
        return unlockFailure(file, line);
    // After this release another thread may destroy the mutex: only the
    // locker is used from here on.
    if (platform_mutex_unlock(mutex->native) != PLATFORM_ERROR_NONE) {
        // On a failed native unlock, unlocking is cleared so the locker counts as held again and a
        // later unlock passes preUnlock.
        EnvironmentLock lock;
        locker->unlocking = false;
        return unlockFailure(file, line);
    }
    return completeUnlock(locker, file, line);
}

WqMutexStatus wq_mutex_get_status(WqMutex *mutex)
{
    if (!g_tracking.load(std::memory_order_relaxed))
        return WqMutexStatus_Unknown;
    EnvironmentLock lock;
    // Only the calling thread's lockers are looked at; another thread holding the mutex gives
    // DefinitelyNotLocked.
    return newestLockerOf(mutex, wq_thread_get_id()) ? WqMutexStatus_DefinitelyLocked
                                                     : WqMutexStatus_DefinitelyNotLocked;
}

void wq_mutex_set_debug(bool enabled)
{
    // Only the flag changes. Lockers already recorded stay in their lists.
    g_tracking.store(enabled, std::memory_order_relaxed);
}

bool wq_mutex_get_debug()
{
    return g_tracking.load(std::memory_order_relaxed);
}

bool wq_mutex_set_order_checking(bool enabled)
{
    EnvironmentLock lock;
    // Order checking cannot be enabled while tracking is off; the call then returns false and
    // changes nothing.
    if (enabled && !g_tracking.load(std::memory_order_relaxed))
        return false;
    g_orderChecking = enabled;
    if (!enabled) {
        // Freeing each mutex's predecessor records also unlinks them from the successor lists, so
        // no order record is left.
        for (LinkedListLink *link = lists().allMutexes.getFirst(); link; link = link->getNext())
            freeRecordsOf(&ownerOf<WqMutex>(link)->predecessors);
    }
    return true;
}

bool wq_mutex_get_order_checking()
{
    EnvironmentLock lock;
    return g_orderChecking;
}

void wq_mutex_set_assert_on_deadlock(bool enabled)
{
    EnvironmentLock lock;
    g_assertOnDeadlock = enabled;
}

void wq_mutex_set_verbose(WqMutex *mutex, bool verbose)
{
    EnvironmentLock lock;
    mutex->verbose = verbose;
}

void wq_mutex_set_context(WqMutex *mutex, uint32_t context0, uint32_t context1)
{
    EnvironmentLock lock;
    mutex->context[0] = context0;
    mutex->context[1] = context1;
}

void wq_mutex_set_clock(uint64_t clock)
{
    g_clock.store(clock, std::memory_order_relaxed);
}

bool wq_mutex_report_long_locks(uint64_t limit, uint64_t report_before)
{
    // Returns true when a held mutex has a lockTime below limit. For held mutexes stamped 40 and
    // 90, a limit of 50 gives true and a limit of 30 gives false.
    EnvironmentLock lock;
    bool anyLocked = false;
    uint64_t oldest = 0;
    for (LinkedListLink *link = lists().allMutexes.getFirst(); link; link = link->getNext()) {
        WqMutex *mutex = ownerOf<WqMutex>(link);
        if (mutex->lockCount == 0)
            continue;
        // A report_before of 0 turns reporting off. The first locker in a mutex's list is its
        // oldest recorded attempt.
        if (report_before != 0 && mutex->lockTime < report_before) {
            if (LinkedListLink *first = mutex->lockers.getFirst()) {
                WqMutexLocker *locker = ownerOf<WqMutexLocker>(first);
                wq_printf("mutex \"%s\" long lock by %s:%u\n", mutex->name, locker->file, locker->line);
            }
        }
        if (!anyLocked || mutex->lockTime < oldest)
            oldest = mutex->lockTime;
        anyLocked = true;
    }
    return anyLocked && oldest < limit;
}

void wq_mutex_enumerate(WqMutexEnumerateCallback callback, void *user)
{
    // The callback runs with the environment mutex held, once for each recorded locker, granted or
    // still waiting.
    EnvironmentLock lock;
    for (LinkedListLink *link = lists().allLockers.getFirst(); link; link = link->getNext()) {
        WqMutexLocker *locker = ownerOf<WqMutexLocker>(link);
        WqMutex *mutex = locker->mutex;
        if (!mutex)
            continue; // its mutex was destroyed during the unlock
        callback(user, mutex, mutex->name, mutex->file, mutex->line, mutex->context[0], mutex->context[1],
                 locker->sequence, locker->thread, locker->granted, mutex->lockTime, locker->file, locker->line);
    }
}
