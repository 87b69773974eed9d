#include "boot/overlay.hpp"

#include "boot/drawing_loader.hpp"
#include "boot/facts_picture.hpp"
#include "boot/photograph_file.hpp"
#include "boot/picture_key.hpp"
#include "boot/record_segments.hpp"
#include "boot/wallpaper_store.hpp"
#include "common/dependency_record.hpp"
#include "common/picture.hpp"
#include "common/settings.hpp"
#include "drawing/drawing_interface.hpp"

#include <optional>
#include <string>

namespace tovik {

ErrorOr<WallpaperLook> lookAtWallpaper()
{
    WallpaperLook look;
    // A board without a backgrounds folder has no desktop to show a
    // wallpaper: nothing to read, draw or write.
    look.store = TRY(WallpaperStore::open(outputPhotoFile));
    if (!look.store)
        return look;
    // Read before the photograph is opened: its bytes, asked for as it is
    // opened, would come from a cold disk ahead of the wallpaper's, which
    // are waited for here.
    std::optional<WallpaperStore::Shown> shown = look.store->shownPicture();
    // Before the library may open it: a FIFO would hold it forever.
    look.photograph = TRY(PhotographFile::open(inputPhoto));
    if (!look.photograph)
        return look;
    // The photograph is on its way from the disk meanwhile (see open()).
    if (shown && recordHolds(shown->record))
        look.shown = std::move(shown);
    look.photographHash = TRY(look.photograph->hash());
    return look;
}

ErrorOr<void> stampWallpaper(const BoardFacts& facts, ErrorOr<WallpaperLook> looked)
{
    WallpaperLook look = TRY(std::move(looked));
    if (!look.store)
        return {};
    const WallpaperStore& store = *look.store;
    const Picture picture = pictureOf(facts);

    // At almost every boot the facts are those of the boot before: then the
    // wallpaper already shows this very picture, drawn with what its record
    // lists, all of it as it was; and loading the image library to draw it
    // again would only cost time and wear the flash.
    if (look.shown && pictureKey(picture, {*look.photographHash, look.shown->record}) == look.shown->key)
        return {};

    // The key is that of the bytes drawn, whatever became of them since.
    std::optional<Photograph> photograph;
    if (look.photograph)
        photograph = TRY(look.photograph->read());
    const std::optional<Hash128> drawnHash = photograph ? std::optional(photograph->hash) : std::nullopt;
    const DrawingPart* drawing = TRY(loadDrawingPart());
    Drawing drawn = TRY(drawing->draw(picture, std::move(photograph)));
    std::optional<Hash128> key;
    if (drawnHash && !drawn.record.empty())
        key = pictureKey(picture, {*drawnHash, drawn.record});
    return store.replace(withRecord(drawn.jpeg, drawn.record), key);
}

} // namespace tovik
