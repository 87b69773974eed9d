#include "boot/board_facts.hpp"

#include <cerrno>
#include <sys/utsname.h>

namespace tovik {

std::string TovikVersion::String() const { return "Версия прошивки: " + value; }
std::string TovikFreq::String() const { return "Максимальная частота процессора: " + value; }
std::string TovikPinout::String() const { return "Вариант распиновки: " + value; }
std::string TovikKernelRelease::String() const { return "Версия ядра: " + value; }

std::string byte2string(std::span<const char, 65> field)
{
    // Deliberately not cut at the first zero byte: the report shows the
    // field exactly as the kernel filled it.
    return std::string(field.data(), field.size());
}

ErrorOr<TovikKernelRelease> readKernelRelease()
{
    struct utsname name;
    if (::uname(&name) != 0)
        return std::unexpected(Error::make(errnoReason(errno)));
    static_assert(sizeof name.release == 65);
    return TovikKernelRelease{byte2string(std::span<const char, 65>(name.release))};
}

} // namespace tovik
