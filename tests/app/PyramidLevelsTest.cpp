// Which image each reduced image of a TIFF is made from, and the layouts
// that cannot be made again and so leave the file untouched.
#include <gtest/gtest.h>

#include <vector>

#include "app/TPyramidLevels.h"

namespace {

TIETIFFLevel L(int page, int sub, uint32_t type, int64_t w, int64_t h, bool subIFDs = false) {
    TIETIFFLevel l;
    l.page = page, l.sub = sub, l.newSubfileType = type, l.width = w, l.height = h, l.subIFDs = subIFDs;
    return l;
}

TEST(PyramidLevels, EachReducedImageIsMadeFromTheFullImageOfItsKind) {
    struct TCase {
        const char* what;
        std::vector<TIETIFFLevel> levels;
        std::vector<int> from;  // per level
        std::vector<int> subIFDs;
    };
    const TCase cases[] = {
        {"plain pages", {L(0, -1, 0, 80, 60), L(1, -1, 0, 90, 90)}, {-1, -1}, {0, 0}},
        // Two scans, each with its own reductions in the chain.
        {"chain of two",
         {L(0, -1, 0, 80, 60), L(1, -1, 1, 40, 30), L(2, -1, 0, 50, 50), L(3, -1, 1, 25, 25)},
         {-1, 0, -1, 2},
         {0, 0, 0, 0}},
        // GDAL's internal masks: the reduced masks come from the mask.
        {"masks in the chain",
         {L(0, -1, 0, 80, 60), L(1, -1, 4, 80, 60), L(2, -1, 1, 40, 30), L(3, -1, 5, 40, 30)},
         {-1, -1, 0, 1},
         {0, 0, 0, 0}},
        {"SubIFDs",
         {L(0, -1, 0, 80, 60, true), L(0, 0, 1, 40, 30), L(0, 1, 1, 20, 15), L(1, -1, 0, 10, 10)},
         {-1, 0, 0, -1},
         {2, 0, 0, 0}},
        {"a mask in SubIFDs", {L(0, -1, 0, 80, 60, true), L(0, 0, 4, 80, 60), L(0, 1, 5, 40, 30)}, {-1, -1, 1}, {2, 0, 0}},
    };
    for (const TCase& c : cases) {
        std::vector<TLevelPlan> plan;
        ASSERT_TRUE(PlanLevels(c.levels, plan)) << c.what;
        ASSERT_EQ(plan.size(), c.levels.size()) << c.what;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].from, c.from[i]) << c.what << " " << i;
            EXPECT_EQ(plan[i].subIFDs, c.subIFDs[i]) << c.what << " " << i;
            bool used = false;
            for (int f : c.from) used = used || f == int(i);
            EXPECT_EQ(plan[i].keep, used) << c.what << " " << i;
        }
    }
}

TEST(PyramidLevels, WhatCannotBeMadeAgainIsRefused) {
    const struct {
        const char* what;
        std::vector<TIETIFFLevel> levels;
    } cases[] = {
        {"reduced first", {L(0, -1, 1, 40, 30), L(1, -1, 0, 80, 60)}},
        {"reduced larger than its page", {L(0, -1, 0, 80, 60), L(1, -1, 1, 40, 70)}},
        {"reduced mask without a mask", {L(0, -1, 0, 80, 60), L(1, -1, 5, 40, 30)}},
        {"reduced of no size", {L(0, -1, 0, 80, 60), L(1, -1, 1, 0, 30)}},
        {"full image in SubIFDs", {L(0, -1, 0, 80, 60, true), L(0, 0, 0, 80, 60)}},
        {"SubIFDs within SubIFDs", {L(0, -1, 0, 80, 60, true), L(0, 0, 1, 40, 30, true)}},
        // A SubIFD's image reduces its own page, not one before it.
        {"SubIFD of a mask-less page", {L(0, -1, 4, 80, 60), L(1, -1, 0, 80, 60, true), L(1, 0, 5, 40, 30)}},
    };
    for (const auto& c : cases) {
        std::vector<TLevelPlan> plan;
        EXPECT_FALSE(PlanLevels(c.levels, plan)) << c.what;
    }
}

}  // namespace
