// The wallpaper as it is kept on the board: replaced so that readers,
// crashes and power cuts only ever see the earlier file or the whole new
// one, with the key of the picture it shows kept on it (an extended
// attribute, together with a hash of its bytes), so that an unchanged boot
// can tell it need not draw.
#pragma once

#include "common/content_hash.hpp"
#include "common/error.hpp"
#include "common/unique_fd.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

class WallpaperStore {
public:
    // The store of the wallpaper at `path`: its folder, open. Nothing, and no
    // error, when the folder does not exist: a board without a desktop, which
    // has no use for a wallpaper.
    static ErrorOr<std::optional<WallpaperStore>> open(const std::string& path);

    // What the wallpaper shows, where it is a regular file that carries the
    // attribute the store gave it and still holds the bytes it was written
    // with: the key of its picture, and the record of what the picture was
    // drawn with that the file keeps (see record_segments). Nothing for
    // anything else (no file, no or a foreign attribute, other bytes, a file
    // system without extended attributes): the picture is drawn anew.
    struct Shown {
        Hash128 key;
        std::string record;
    };
    std::optional<Shown> shownPicture() const;

    // Writes `content` to a new file in the folder under a hidden name,
    // flushes it to stable storage, gives it mode 0644 (and the attribute for
    // `key`, where there is one and the file system keeps extended
    // attributes) and renames it over the wallpaper.
    //
    // The folder is locked meanwhile, and hidden temporary files that killed
    // runs left in it are removed first; another run waits for the lock, for
    // a few seconds at most.
    //
    // A failure is an error naming the step, the wallpaper's path and the
    // system's reason ("write PATH: no space left on device"); the wallpaper
    // then keeps its earlier content and nothing new is left in the folder,
    // except when only the final sync of the folder failed.
    ErrorOr<void> replace(std::string_view content, std::optional<Hash128> key) const;

private:
    WallpaperStore(UniqueFd folder, std::string path, std::string folderPath, std::string name);

    UniqueFd m_folder;
    std::string m_path;       // the wallpaper, for what is reported
    std::string m_folderPath; // its folder, likewise
    std::string m_name;       // its name in the folder
};

} // namespace tovik
