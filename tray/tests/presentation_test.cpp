/*
 * Checks the tray's presentation rules against expected results. It covers how a status and its
 * update flag map to the shim colour, the non-shim colour and the title, and which menu texts and
 * tooltip apply_status writes. It also covers when a rise in blocked calls starts a bright red
 * flash, how long the flash lasts, and the breathing blend between two colours. The Fixture wires
 * a TrayState to a recording icon, a clock the test sets, and a drawer that makes one-pixel
 * images, so each drawn colour can be read back from the recorded images.
 */
#include "tray/presentation.h"

#include <gtest/gtest.h>

#include "desktop/testing/recording_status_icon.h"
#include "tray/breathing.h"
#include "tray/tray_menu.h"

namespace quor {
namespace {

// Builds a status that the gateway reports as reachable; the trailing arguments default to zero,
// so most cases name only the shim counts. The underscore is needed because protected is a C++
// keyword.
ProtectionStatus reachable(std::uint64_t total, std::uint64_t protected_, std::uint64_t nonshim_total = 0,
                           std::uint64_t tem_on = 0, std::uint64_t blocked = 0) {
  ProtectionStatus s;
  s.reachable = true;
  s.tools_total = total;
  s.tools_protected = protected_;
  s.nonshim_total = nonshim_total;
  s.nonshim_tem_on = tem_on;
  s.blocked_calls = blocked;
  return s;
}

// A default-constructed status, used for a gateway that has not answered yet.
ProtectionStatus unreachable() { return {}; }

TEST(Presentation, ColoursAndTitles) {
  struct Case {
    const char* name;
    StatusUpdate update;
    Rgb shim;
    Rgb nonshim;
    std::string_view title;
  };
  // Counts that would give purple, with reachable then cleared: the case expects gray for the shim
  // while the non-shim colour still follows the counts.
  ProtectionStatus down_with_counts = reachable(3, 3, 2, 2);
  down_with_counts.reachable = false;
  // Edge cases in the table: zero known servers still reads as starting, protected above total
  // gives teal, and TEM above the non-shim total gives purple. The update flag changes only the
  // title, never the colours. For example, reachable(1, 1, 3, 2) has 2 of 3 non-shim servers with
  // TEM on, so it gives lavender.
  const Case cases[] = {
      {"unreachable", {unreachable(), false}, kGray, kSkyBlue, "quor: Starting..."},
      {"unreachable keeps the non-shim colour", {down_with_counts, false}, kGray, kPurple, "quor: Starting..."},
      {"no servers known", {reachable(0, 0), false}, kGray, kSkyBlue, "quor: Starting..."},
      {"none protected", {reachable(4, 0), false}, kRed, kSkyBlue, "quor: Not Protected"},
      {"some protected", {reachable(4, 3), false}, kGold, kSkyBlue, "quor: Partially Protected"},
      {"all protected", {reachable(4, 4), false}, kTeal, kSkyBlue, "quor: Fully Protected"},
      {"more protected than known", {reachable(4, 9), false}, kTeal, kSkyBlue, "quor: Fully Protected"},
      {"non-shim, no TEM", {reachable(1, 1, 3, 0), false}, kTeal, kPink, "quor: Fully Protected"},
      {"non-shim, some TEM", {reachable(1, 1, 3, 2), false}, kTeal, kLavender, "quor: Fully Protected"},
      {"non-shim, all TEM", {reachable(1, 1, 3, 3), false}, kTeal, kPurple, "quor: Fully Protected"},
      {"more TEM than non-shim", {reachable(1, 1, 3, 5), false}, kTeal, kPurple, "quor: Fully Protected"},
      {"update while not protected", {reachable(4, 0), true}, kRed, kSkyBlue, "quor: Update available"},
      {"update while unreachable", {unreachable(), true}, kGray, kSkyBlue, "quor: Update available"},
  };
  // Each expectation prints the case name, so a failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(shim_color_for(c.update.status), c.shim) << c.name;
    EXPECT_EQ(nonshim_color_for(c.update.status), c.nonshim) << c.name;
    EXPECT_EQ(state_text_for(c.update).title, c.title) << c.name;
  }
}

// A TrayState on a clock the test moves, drawing 1 x 1 images of the colour.
struct Fixture {
  // Records every text, tooltip and image that the state sends to the icon.
  testing::RecordingStatusIcon icon;
  // Starts at the clock's epoch and is moved by at(); TrayState reads it through the lambda below,
  // so a change shows on the next clock read.
  std::chrono::steady_clock::time_point now{};
  // The clock lambda captures this, so a Fixture must stay where it was built. The drawer puts the
  // colour into one opaque pixel so that drawn() can read it back.
  TrayState state{icon, [this] { return now; },
                  [](Rgb c) { return RgbaImage{1, 1, {c.r, c.g, c.b, 255}}; }};

  // Converts the double to the steady clock's tick type; duration_cast truncates anything finer
  // than one tick.
  void at(double seconds) {
    now = std::chrono::steady_clock::time_point{} +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Returns the colour of each recorded image, taken from the first three bytes of its single
  // pixel, in drawing order.
  std::vector<Rgb> drawn() const {
    std::vector<Rgb> out;
    for (const auto& i : icon.images) out.push_back({i.rgba[0], i.rgba[1], i.rgba[2]});
    return out;
  }
};

TEST(Presentation, TextsOfAnUnreachableGateway) {
  Fixture f;
  apply_status(f.state, {unreachable(), false});
  EXPECT_EQ(f.icon.texts.at(kStatusItemPath), "quor: Starting...");
  EXPECT_EQ(f.icon.texts.at(kProtectedItemPath), "Protected: 0 of 0 tools");
  EXPECT_EQ(f.icon.texts.at(kTemItemPath), "Non-shim TEM: 0 of 0");
  EXPECT_EQ(f.icon.texts.at(kBlockedItemPath), "Blocked: 0");
  ASSERT_EQ(f.icon.tooltips.size(), 1u);
  EXPECT_EQ(f.icon.tooltips[0], "quor: Starting...\nThe quor service is not reachable yet.");
  EXPECT_TRUE(f.icon.images.empty());  // the next tick draws
}

TEST(Presentation, TextsCarryTheCountsAndAreWrittenOnEveryUpdate) {
  Fixture f;
  // The blocked count is UINT64_MAX, to check that it is printed in full with no wrap or sign.
  StatusUpdate u{reachable(12, 0, 7, 5, 18446744073709551615u), true};
  apply_status(f.state, u);
  apply_status(f.state, u);
  // Two applies of four status lines give 8 writes even though the texts are unchanged, so
  // apply_status writes every time rather than skipping equal texts.
  EXPECT_EQ(f.icon.text_writes, 8);
  EXPECT_EQ(f.icon.tooltips.size(), 2u);
  EXPECT_EQ(f.icon.texts.at(kStatusItemPath), "quor: Update available");
  EXPECT_EQ(f.icon.texts.at(kProtectedItemPath), "Protected: 0 of 12 tools");
  EXPECT_EQ(f.icon.texts.at(kTemItemPath), "Non-shim TEM: 5 of 7");
  EXPECT_EQ(f.icon.texts.at(kBlockedItemPath), "Blocked: 18446744073709551615");
  EXPECT_EQ(f.icon.tooltips[1],
            "quor: Update available\nYou are protected, but a newer quor exists. Update to stay best protected.");
  // With the update flag off, each protection level has its own second tooltip line. All run on
  // one fixture, so each check reads only the latest tooltip.
  const std::pair<ProtectionStatus, std::string_view> tooltips[] = {
      {reachable(2, 2), "quor: Fully Protected\nAll MCP servers are intercepted at the shim."},
      {reachable(2, 1), "quor: Partially Protected\nSome MCP servers are not yet routed through the shim."},
      {reachable(2, 0), "quor: Not Protected\nNo MCP servers are protected. Open quor to fix this."},
  };
  for (const auto& [status, text] : tooltips) {
    apply_status(f.state, {status, false});
    EXPECT_EQ(f.icon.tooltips.back(), text);
  }
}

TEST(Presentation, FlashWhenBlockedCallsRise) {
  struct Case {
    const char* name;
    std::vector<ProtectionStatus> updates;
    std::vector<bool> flashes;  // after each update
  };
  ProtectionStatus five = reachable(1, 1, 0, 0, 5);
  ProtectionStatus seven = reachable(1, 1, 0, 0, 7);
  ProtectionStatus three = reachable(1, 1, 0, 0, 3);
  ProtectionStatus four = reachable(1, 1, 0, 0, 4);
  // The first update only sets a baseline, and a fall such as 7 then 3 never flashes. The
  // unreachable update's zero count becomes the new baseline, so the second 4 counts as a rise.
  const Case cases[] = {
      {"first update never flashes", {seven}, {false}},
      {"5, 5, 7", {five, five, seven}, {false, false, true}},
      {"7, 3", {seven, three}, {false, false}},
      {"unreachable between 4 and 4", {four, unreachable(), four}, {false, false, true}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (size_t i = 0; i < c.updates.size(); ++i) {
      // Updates land at 10 s, 20 s and so on, so any earlier flash has ended long before the next
      // check.
      f.at(10.0 * static_cast<double>(i + 1));
      apply_status(f.state, {c.updates[i], false});
      // The colour is read at the update's own instant, the first moment of any new flash.
      EXPECT_EQ(tick_color(f.state, f.state.clock()) == kBrightRed, c.flashes[i]) << c.name << " update " << i;
    }
  }
}

TEST(Presentation, FlashLastsNineTenthsOfASecondAndALaterRiseMovesItsEnd) {
  Fixture f;
  // With the update flag set, the colour outside a flash is fire orange, which makes the end of
  // the flash visible.
  apply_status(f.state, {reachable(1, 1, 0, 0, 1), true});
  f.at(2.0);
  apply_status(f.state, {reachable(1, 1, 0, 0, 2), true});
  EXPECT_EQ(tick_color(f.state, 2.0), kBrightRed);
  EXPECT_EQ(tick_color(f.state, 2.8999), kBrightRed);
  EXPECT_EQ(tick_color(f.state, 2.9), kFireOrange);  // the clock must be below the end
  // A rise at 2.5 s, while the first flash is still on, moves its end to 2.5 + 0.9 = 3.4. So 3.3
  // is still red and 3.4 is orange.
  f.at(2.5);
  apply_status(f.state, {reachable(1, 1, 0, 0, 3), true});
  EXPECT_EQ(tick_color(f.state, 3.3), kBrightRed);
  EXPECT_EQ(tick_color(f.state, 3.4), kFireOrange);
}

TEST(Presentation, BreathingColourInExactNumbers) {
  // At 3.75 s, a quarter of the 15-second period, the colour is exactly halfway between the two.
  // At 7.5 s it is the second colour, and at 15 s it is back to the first. 22.5 s is one and a
  // half periods, which gives the second colour again.
  EXPECT_EQ(breathing_color(kTeal, kPurple, 3.75), (Rgb{92, 152, 219}));
  EXPECT_EQ(breathing_color(kTeal, kPurple, 0.0), kTeal);
  EXPECT_EQ(breathing_color(kTeal, kPurple, 7.5), kPurple);
  EXPECT_EQ(breathing_color(kTeal, kPurple, 15.0), kTeal);
  EXPECT_EQ(breathing_color(kGray, kSkyBlue, 22.5), kSkyBlue);
  EXPECT_EQ(breathing_color(kGray, kSkyBlue, 3.75), (Rgb{106, 176, 212}));  // 211.5 rounds up
  // Halves away from zero on both sides of a channel's range.
  EXPECT_EQ(breathing_color(Rgb{0, 0, 1}, Rgb{255, 255, 0}, 3.75), (Rgb{128, 128, 1}));
}

TEST(Presentation, TickDrawsOnlyWhenTheColourChanges) {
  Fixture f;
  f.at(0.0);
  // Two ticks at the same instant draw once, because the second sees the colour already drawn.
  animation_tick(f.state);
  animation_tick(f.state);
  EXPECT_EQ(f.drawn(), std::vector<Rgb>{kGray});  // breathing starts at the shim colour
  f.at(0.001);
  animation_tick(f.state);  // too early for any channel to move
  EXPECT_EQ(f.icon.images.size(), 1u);
  // Half a period reaches the non-shim colour, which is sky blue for a default status.
  // last_drawn_color keeps it for the next comparison.
  f.at(7.5);
  animation_tick(f.state);
  EXPECT_EQ(f.drawn().back(), kSkyBlue);
  EXPECT_EQ(f.state.last_drawn_color, kSkyBlue);
}

TEST(Presentation, UpdateShowsSteadyOrangeAndAFlashGoesBackToIt) {
  Fixture f;
  // Not protected with an update available: orange is held instead of breathing, so four ticks
  // across half a period draw one image.
  apply_status(f.state, {reachable(4, 0, 0, 0, 1), true});
  for (double t : {0.0, 0.15, 3.0, 7.5}) {
    f.at(t);
    animation_tick(f.state);
  }
  EXPECT_EQ(f.drawn(), std::vector<Rgb>{kFireOrange});
  f.at(8.0);
  // The rise from 1 to 2 at 8.0 s flashes until 8.9 s. Ticks at 8.0 and 8.15 share red and draw
  // once, 8.9 is already past the end and draws orange, and 9.05 draws nothing new.
  apply_status(f.state, {reachable(4, 0, 0, 0, 2), true});
  for (double t : {8.0, 8.15, 8.9, 9.05}) {
    f.at(t);
    animation_tick(f.state);
  }
  EXPECT_EQ(f.drawn(), (std::vector<Rgb>{kFireOrange, kBrightRed, kFireOrange}));
}

TEST(Presentation, AnimationClockIsSecondsPlusNanoseconds) {
  Fixture f;
  // 3 s plus 750,000,000 ns after started_at reads as exactly 3.75, so clock() gives seconds since
  // started_at as a double.
  f.now = f.state.started_at + std::chrono::seconds(3) + std::chrono::nanoseconds(750'000'000);
  EXPECT_EQ(f.state.clock(), 3.75);
}

}  // namespace
}  // namespace quor
