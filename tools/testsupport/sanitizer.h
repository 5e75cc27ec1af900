#pragma once
// How much longer a step may take in this build: every test limit that grows
// under the sanitizers takes its scale from here, so all of them agree and
// all of them know both compilers (gcc names the sanitizers with
// __SANITIZE_*__, clang answers __has_feature).

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
#define COOP_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define COOP_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define COOP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COOP_TEST_ASAN 1
#endif
#endif

#if defined(COOP_TEST_TSAN)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(COOP_TEST_ASAN)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

inline constexpr bool kSanitizer = kThreadSanitizer || kAddressSanitizer;

// The factor by which waits may grow in this build.
inline constexpr int kSanitizerAllowance = kSanitizer ? 5 : 1;

}  // namespace testsupport
