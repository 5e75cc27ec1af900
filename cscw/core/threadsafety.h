#pragma once
// Annotations for clang's thread-safety analysis (-Wthread-safety).
//
// A class that owns a lock marks the members it guards with GUARDED_BY(lock)
// and the private helpers that expect the lock held with REQUIRES(lock);
// clang then reports, at compile time, every access made without it. The
// lock types themselves (threads.h) carry CAPABILITY, ACQUIRE and RELEASE.
// On compilers without the attributes every macro expands to nothing.
#if defined(__clang__)
#define COOP_TSA(x) __attribute__((x))
#else
#define COOP_TSA(x)
#endif

#define CAPABILITY(x) COOP_TSA(capability(x))
#define SCOPED_CAPABILITY COOP_TSA(scoped_lockable)
#define GUARDED_BY(x) COOP_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) COOP_TSA(pt_guarded_by(x))
#define REQUIRES(...) COOP_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) COOP_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) COOP_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) COOP_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) COOP_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) COOP_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS COOP_TSA(no_thread_safety_analysis)
