// platform/random.h: the process-wide random generator.
//
// Rand15() is the small generator that identifiers mix in (values 0-32767,
// like the C library's rand()), seeded once per process from the system's
// entropy so that two processes never start from the same value.
// SecureRandom() fills keys, challenges and nonces from the system's
// cryptographic source.
#ifndef ZDICOM_PLATFORM_RANDOM_H
#define ZDICOM_PLATFORM_RANDOM_H

#include <cstddef>
#include <cstdint>

namespace zd::platform {

uint32_t Rand15();
bool SecureRandom(void* buffer, size_t length);

}  // namespace zd::platform

#endif
