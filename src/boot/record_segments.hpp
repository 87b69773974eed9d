// The dependency record kept in the wallpaper itself, in application
// segments (APP15) after the JPEG's start and its JFIF header, where no
// viewer looks: written with the picture in one file, it can never belong
// to another picture.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// `jpeg` with `record` in segments of its own after the start of the image;
// `jpeg` as it is for an empty record.
std::string withRecord(std::string_view jpeg, std::string_view record);

// The record in `jpeg`'s segments, joined; nothing when it carries none.
std::optional<std::string> recordIn(std::string_view jpeg);

// How many of a file's first bytes recordIn() needs to find the whole record
// that the file holds, `head` being its first bytes: while the answer is more
// than head.size() (and the file goes on), read on. recordIn() of a head that
// long finds what it finds in the whole file.
size_t recordExtent(std::string_view head);

// Adds to `head`, a file's first bytes, as much of `piece`, the bytes that
// follow them, as recordExtent() still asks for, and no byte more; and
// never more than makes `head` `cap` bytes long.
void keepRecordHead(std::string& head, std::string_view piece, size_t cap);

} // namespace tovik
