// The camera facts kept beside a recording: written and read back, and a
// damaged or extended file read for what it still says.

#include "capture/CameraFacts.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

// Sets six facts, formats them to text and parses that text back. 0.125 and 300.5 have exact
// binary forms, so the doubles can be compared for equality without a tolerance.
TEST(CameraFacts, RoundTripKeepsEveryFactAndLeavesOutTheUnknown) {
    CameraFacts facts;
    facts.camera = "ZWO ASI224MC";
    facts.exposure_ms = 0.125;
    facts.gain = 300.5;
    facts.binning = 2;
    facts.bayer_pattern = "RGGB";
    facts.significant_bits = 12;
    const CameraFacts back = parse_camera_facts(format_camera_facts(facts));
    EXPECT_EQ(back.camera, facts.camera);
    EXPECT_EQ(back.exposure_ms, facts.exposure_ms);
    EXPECT_EQ(back.gain, facts.gain);
    EXPECT_EQ(back.binning, facts.binning);
    EXPECT_EQ(back.bayer_pattern, facts.bayer_pattern);
    EXPECT_EQ(back.significant_bits, facts.significant_bits);

    CameraFacts only_name;
    only_name.camera = "Webcam";
    // Comparing the whole text catches an unset fact written out as 0 or as a bare key, which
    // reading it back might hide.
    EXPECT_EQ(format_camera_facts(only_name), "camera=Webcam\n");
    EXPECT_TRUE(parse_camera_facts("").empty());
}

TEST(CameraFacts, LinesThatSayNothingUsableArePassedOver) {
    struct Case {
        const char* name;
        const char* text;
        bool has_exposure;
        bool has_binning;
        const char* bayer;
    };
    const Case cases[] = {
        {"a later writer's key", "exposure_ms=10\nfocuser=12\n", true, false, ""},
        {"exposure not a number", "exposure_ms=ten\n", false, false, ""},
        {"binning of 0", "binning=0\n", false, false, ""},
        {"binning with text after it", "binning=2x2\n", false, false, ""},
        {"an unknown mosaic", "bayer=RGBW\n", false, false, ""},
        {"Windows line ends", "exposure_ms=10\r\nbinning=3\r\nbayer=BGGR\r\n", true, true, "BGGR"},
        {"no equals sign", "garbage\n", false, false, ""},
        {"infinite exposure", "exposure_ms=inf\n", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraFacts f = parse_camera_facts(c.text);
        // Only presence is checked for the two numbers, while the mosaic is compared as text: a
        // carriage return kept from a Windows line end would give "BGGR\r" and fail. "2x2" must
        // count as no binning, not as 2.
        EXPECT_EQ(f.exposure_ms.has_value(), c.has_exposure);
        EXPECT_EQ(f.binning.has_value(), c.has_binning);
        EXPECT_EQ(f.bayer_pattern, c.bayer);
    }
    // Each fact takes one line, so a raw line break in the name would cut it to "a" and leave "b"
    // as a line without a key. The break comes back as a space.
    CameraFacts two_lines;
    two_lines.camera = "a\nb";
    EXPECT_EQ(parse_camera_facts(format_camera_facts(two_lines)).camera, "a b");
}

// The facts added later (back end, offset, region) travel too, and a file written before them
// reads as it did; a region that is no region is not said.
TEST(CameraFacts, BackEndOffsetAndRegionRoundTripAndOldFilesStillRead) {
    CameraFacts facts;
    facts.camera = "ZWO ASI462MC";
    facts.backend = "indi";
    facts.offset = 40.5;
    facts.region = "16,8,640,480";
    const std::string text = format_camera_facts(facts);
    // Pins the key spellings and their order, which files already written depend on.
    EXPECT_EQ(text, "camera=ZWO ASI462MC\nbackend=indi\noffset=40.5\nregion=16,8,640,480\n");
    const CameraFacts back = parse_camera_facts(text);
    EXPECT_EQ(back.backend, "indi");
    EXPECT_EQ(back.offset, 40.5);
    EXPECT_EQ(back.region, "16,8,640,480");

    // A missing offset stays unset instead of becoming 0, so it can be told from a recorded offset
    // of 0.
    const CameraFacts old = parse_camera_facts("camera=Webcam\nexposure_ms=10\ngain=3\n");
    EXPECT_EQ(old.camera, "Webcam");
    EXPECT_EQ(old.exposure_ms, 10.0);
    EXPECT_TRUE(old.backend.empty());
    EXPECT_FALSE(old.offset);
    EXPECT_TRUE(old.region.empty());
    // A region needs exactly four numbers; a third number of 0 or a negative first one also leaves
    // it empty.
    for (const char* region : {"region=1,2,3\n", "region=0,0,0,10\n", "region=-1,0,5,5\n",
                               "region=a,b,c,d\n", "region=1,2,3,4,5\n", "region=\n"}) {
        EXPECT_TRUE(parse_camera_facts(region).region.empty()) << region;
    }
    EXPECT_FALSE(parse_camera_facts("offset=dark\n").offset);
    // empty() has to count the later facts too, or facts holding only a back end would pass for
    // none.
    CameraFacts only_backend;
    only_backend.backend = "v4l2";
    EXPECT_FALSE(only_backend.empty());
}

}  // namespace
}  // namespace nightcomb
