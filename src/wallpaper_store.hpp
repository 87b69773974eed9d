// The wallpaper as it is kept on the board: replaced so that readers,
// crashes and power cuts only ever see the earlier file or the whole new
// one, with the key of the picture it shows kept on it (an extended
// attribute, together with a hash of its bytes), so that an unchanged boot
// can tell it need not draw.
#pragma once

#include "content_hash.hpp"
#include "error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// Whether the regular file at `path` shows the picture of `key`: it carries
// the attribute for `key` and still holds the bytes it was written with.
// Anything else (no file, no or a foreign attribute, other bytes, a file
// system without extended attributes) is false: the picture is drawn anew.
bool showsPicture(const std::string& path, Hash128 key);

// Writes `content` to a new, unnamed file in the folder of `path`, flushes it
// to stable storage, gives it mode 0644 (and the attribute for `key`, where
// there is one and the file system keeps extended attributes) and renames it
// over `path`.
//
// The folder is locked meanwhile, and hidden temporary files that killed
// runs left in it are removed first; another run waits for the lock, for a
// few seconds at most.
//
// Returns false, having done nothing, when the folder does not exist: a
// board without a desktop. Any other failure is an error naming the step,
// the path and the system's reason ("write PATH: no space left on device");
// `path` then keeps its earlier content and nothing new is left in the
// folder, except when only the final sync of the folder failed.
ErrorOr<bool> replaceWallpaper(const std::string& path, std::string_view content, std::optional<Hash128> key);

} // namespace tovik
