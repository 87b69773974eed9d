#include "common/content_hash.hpp"

#include "common/hex.hpp"
#include "common/system_calls.hpp"

// The implementation compiled in from Debian's header, as xxHash means it to
// be used where a call is all one needs: at every boot the program would
// otherwise load one more shared object for a few hundred instructions.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <new>

namespace tovik {

namespace {

struct StateRelease {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

Hash128 fromDigest(XXH128_hash_t digest) { return {digest.high64, digest.low64}; }

} // namespace

std::string Hash128::hex() const { return hexDigits(bytes()); }

// xxHash's own canonical form: each half big-endian, the high one first.
std::string Hash128::bytes() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, {low, high});
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

Hash128 Hash128::fromBytes(std::span<const char, 16> bytes)
{
    XXH128_canonical_t canonical;
    std::memcpy(canonical.digest, bytes.data(), sizeof canonical.digest);
    return fromDigest(XXH128_hashFromCanonical(&canonical));
}

Hash128 hashBytes(std::string_view bytes) { return fromDigest(XXH3_128bits(bytes.data(), bytes.size())); }

ErrorOr<Hash128> hashFile(int fd, off_t cap, const std::string& path, const std::function<void(std::string_view)>& seen)
{
    std::unique_ptr<XXH3_state_t, StateRelease> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        throw std::bad_alloc();
    char buffer[65536];
    off_t total = 0;
    for (;;) {
        size_t n = TRY(system::read(fd, buffer, path));
        if (n == 0)
            break;
        total += static_cast<off_t>(n);
        if (total > cap)
            return std::unexpected(Error::fromErrno("read", path, EFBIG));
        XXH3_128bits_update(state.get(), buffer, n);
        if (seen)
            seen(std::string_view(buffer, n));
    }
    return fromDigest(XXH3_128bits_digest(state.get()));
}

} // namespace tovik
