#include "overlay.hpp"

#include "dependency_record.hpp"
#include "drawing_loader.hpp"
#include "photograph.hpp"
#include "picture.hpp"
#include "picture_key.hpp"
#include "record_segments.hpp"
#include "settings.hpp"
#include "wallpaper_store.hpp"

#include <optional>
#include <string>

namespace tovik {

ErrorOr<void> stampWallpaper(const BoardFacts& facts)
{
    // A board without a backgrounds folder has no desktop to show a
    // wallpaper: nothing to read, draw or write.
    const std::optional<WallpaperStore> store = TRY(WallpaperStore::open(outputPhotoFile));
    if (!store)
        return {};
    const Picture picture = pictureOf(facts);
    // Before the library may open it: a FIFO would hold it forever.
    std::optional<Photograph> photograph = TRY(examinePhotograph(inputPhoto));

    // At almost every boot the facts are those of the boot before: then the
    // wallpaper already shows this very picture, drawn with what its record
    // lists, all of it as it was; and loading the image library to draw it
    // again would only cost time and wear the flash.
    if (photograph)
        if (std::optional<WallpaperStore::Shown> shown = store->shownPicture();
            shown && recordHolds(shown->record) && pictureKey(picture, {photograph->hash, shown->record}) == shown->key)
            return {};

    const std::optional<Hash128> photographHash = photograph ? std::optional(photograph->hash) : std::nullopt;
    const DrawingPart* drawing = TRY(loadDrawingPart());
    Drawing drawn = TRY(drawing->draw(picture, std::move(photograph)));
    std::optional<Hash128> key;
    if (photographHash && !drawn.record.empty())
        key = pictureKey(picture, {*photographHash, drawn.record});
    return store->replace(withRecord(drawn.jpeg, drawn.record), key);
}

} // namespace tovik
