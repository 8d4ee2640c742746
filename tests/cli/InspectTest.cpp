// quillet-batch --inspect: the record of a loaded file as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/InspectCommand.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

using namespace quillet::test;

namespace {

// One field of our JSON, read back by Python's parser (which also proves
// the whole text is valid JSON).
std::string Field(const std::string& json, const std::string& expr) {
    TempDir d;
    WriteFileBytes(d / "j.json", json);
    WriteFileBytes(d / "f.py", "import json, sys\nv = json.load(open(sys.argv[1]))" + expr + "\nprint(json.dumps(v))\n");
    return RunCommand("python3 " + Quote(d / "f.py") + " " + Quote(d / "j.json"));
}

}  // namespace

TEST(Inspect, AJpegFromOtherSoftwareAsTheLibrarySeesIt) {
    TempDir dir;
    std::filesystem::path file = CopyTestDataFile("pillow/hopper.jpg", dir.path());
    std::ostringstream out;
    int rc = RunInspect(file.string(), out);
    std::string json = out.str();
    ASSERT_EQ(rc, 0) << json;
    EXPECT_EQ(Field(json, "['loaded']"), "true\n");
    EXPECT_EQ(Field(json, "['fileType']"), "3\n");
    const std::string quotedName = '"' + file.string() + "\"\n";
    EXPECT_EQ(Field(json, "['fileName']"), quotedName);
    // Size as libjpeg's own decoder reports it.
    std::string pnm = RunCommand("djpeg -pnm " + Quote(file) + " | head -c 20");
    std::istringstream hdr(pnm);
    std::string magic;
    int w = 0, h = 0;
    hdr >> magic >> w >> h;
    ASSERT_GT(w, 0);
    EXPECT_EQ(Field(json, "['width']"), std::to_string(w) + "\n");
    EXPECT_EQ(Field(json, "['height']"), std::to_string(h) + "\n");
    EXPECT_EQ(Field(json, "['pixelFormat']"), "\"ie24RGB\"\n");
    // Marker list entries carry a code and a length.
    EXPECT_EQ(Field(json, "['jpegMarkers']\nv = sorted(v[0].keys())"), "[\"code\", \"length\"]\n");
}

TEST(Inspect, AFileThatDoesNotLoadStillPrintsTheRecord) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        bool exists;
    } cases[] = {
        {"missing.jpg", "", false},
        {"junk.jpg", "not an image at all", true},
        {"name \"quoted\"\x01\xff.xyz", "x", true},
    };
    for (const Case& c : cases) {
        std::string path = (dir / c.name).string();
        if (c.exists) WriteFileBytes(path, c.bytes);
        std::ostringstream out;
        EXPECT_EQ(RunInspect(path, out), 1) << c.name;
        EXPECT_EQ(Field(out.str(), "['loaded']"), "false\n") << out.str();
    }
}
