// The EXIF group's field list: where each field lives in a file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "imageio/TIOExifFields.h"

TEST(ExifFieldList, EveryFieldHasItsOwnEntry) {
    // Directory and tag identify a field; only the user comment's text and
    // its character code share their entry.
    std::map<std::pair<TIOExifDirectory, uint16_t>, std::string> seen;
    for (const TIOExifFieldTag& f : kTIOExifFieldTags) {
        auto [it, fresh] = seen.emplace(std::make_pair(f.directory, f.tag), f.field);
        if (!fresh) {
            EXPECT_EQ(it->second + "+" + f.field, "exifUserComment+exifUserCommentCode");
        }
    }
    EXPECT_EQ(seen.size() + 1, std::size(kTIOExifFieldTags));
}
