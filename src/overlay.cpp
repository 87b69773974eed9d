#include "overlay.hpp"

#include "image_library.hpp"
#include "photograph.hpp"
#include "picture.hpp"
#include "picture_key.hpp"
#include "settings.hpp"
#include "wallpaper_store.hpp"

#include <optional>
#include <string>

namespace tovik {

ErrorOr<void> stampWallpaper(const BoardFacts& facts)
{
    const Picture picture = pictureOf(facts);
    // Before the library may open it: a FIFO would hold it forever.
    std::optional<Photograph> photograph = TRY(examinePhotograph(inputPhoto));

    ImageLibrary library;
    TRY(library.restrict());

    // At almost every boot the facts are those of the boot before: then the
    // wallpaper already shows this very picture, and reading, drawing and
    // writing it again would only cost time and wear the flash. A picture
    // whose font the library cannot name before drawing is drawn every time.
    std::optional<Hash128> key;
    std::string format;
    if (photograph) {
        format = library.prepareToRead(*photograph, inputPhoto);
        if (std::optional<std::string> font = library.fontIdentity(picture.font))
            key = pictureKey(picture, {photograph->hash, *font, library.version()});
    }
    if (key && showsPicture(outputPhotoFile, *key))
        return {};

    TRY(library.readPhotograph(photograph ? &*photograph : nullptr, format, inputPhoto));
    TRY(library.draw(picture, outputPhotoFile));
    LibraryBytes jpeg = TRY(library.encodeJPEG(outputPhotoFile));
    // A board without a backgrounds folder has no desktop to show it: false
    // here, and not a failure.
    TRY(replaceWallpaper(outputPhotoFile, jpeg.view(), key));
    return {};
}

} // namespace tovik
