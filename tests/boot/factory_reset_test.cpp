/*
 * Asks the factory reset question on a memory screen over a temporary root and checks what each
 * answer leaves behind. SetUp stores settings that differ from the defaults, two log files, files
 * that must survive and one resume entry. answer() shows the question, presses one key and hands
 * back the dialogue's result, 1 for a reset and 0 for a normal start. The tests then compare
 * settings, files and resume table with what SetUp stored, so the settings file has to be loaded
 * before the question is asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boot/boot.h"
#include "display/draw.h"
#include "frame/resume.h"
#include "input/keys.h"
#include "settings/settings.h"
#include "support/temp_root.h"
#include "support/widget_kit.h"

namespace {

using namespace display;

// The files a reset must forget and those it must leave.
constexpr const char* GONE[] = {"/orvela/ovos.ini", "/orvela/log.out", "/orvela/log.tmp"};
constexpr const char* KEPT[] = {"/orvela/beach.jpg", "/orvela/show.txt",
                                "/orvela/cache/0A0B0C0D.jpg"};

class FactoryReset : public testroot::TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        ws_ = std::make_unique<widgetkit::WidgetScreen>(1024, 768, 32);
        write("/orvela/ovos.ini", "PAUSE=17\nSLIDESHOW=/orvela/show.txt\n");
        write("/orvela/log.out", "a.jpg,05,2024,01,02,03,04,05\n");
        write("/orvela/log.tmp", "");
        for (const char* f : KEPT) write(f, "x");
        ASSERT_EQ(settings::settings_load(), 0);
        ASSERT_EQ(settings::settings.default_item.pause, 17);
        // A new id takes the last slot of the table, so resume_find gives 63 for it until a reset
        // forgets it and the answer becomes -1.
        frame::resume_slot(0x12345678);
    }
    void TearDown() override {
        ws_.reset();
        settings::settings_defaults();
        TempRoot::TearDown();
    }
    // The dialogue runs on the screen's thread, so the question is read while it waits, before the
    // key brings up the result line, and done is read after the join.
    int answer(char key) {
        int done = -1;
        ws_->run([&] { done = boot::factory_reset_dialogue(); });
        question_shown_ = ws_->text_at(66, 66, COLOUR_WHITE) == "Restore Factory Settings?" &&
                          ws_->text_at(65, 100, COLOUR_WHITE) ==
                              "By holding down the ~ button, you have requested to";
        ws_->press(std::string(1, key));
        ws_->join();
        return done;
    }
    std::unique_ptr<widgetkit::WidgetScreen> ws_;
    bool question_shown_ = false;
};

TEST_F(FactoryReset, SelectForgetsSettingsLogsAndResumeTableButNotTheFiles) {
    EXPECT_EQ(answer('s'), 1);
    EXPECT_TRUE(question_shown_);
    EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE), "* Factory settings restored.");
    EXPECT_EQ(settings::settings.default_item.pause, 5);
    EXPECT_STREQ(settings::settings.default_item.name, "/orvela/script.txt");
    const std::string saved = read("/orvela/ovos.ini");
    EXPECT_NE(saved.find("PAUSE=5\n"), std::string::npos) << "the defaults were saved";
    EXPECT_NE(saved.find("SLIDESHOW=/orvela/script.txt\n"), std::string::npos);
    EXPECT_FALSE(exists("/orvela/log.out"));
    EXPECT_FALSE(exists("/orvela/log.tmp"));
    EXPECT_EQ(frame::resume_find(0x12345678), -1);
    for (const char* f : KEPT) EXPECT_TRUE(exists(f)) << f;
}

// A button waiting from before the question (the boot's keys) is no answer to it: only a
// press once it is asked resets the frame.
TEST_F(FactoryReset, AButtonPressedBeforeTheQuestionIsNoAnswer) {
    // Queued before the dialogue runs. Were it taken as the answer, the result would be 1 and the
    // pause would fall from 17 to 5; the later x has to decide.
    input::key_press(input::KEY_SELECT);
    EXPECT_EQ(answer('x'), 0);
    EXPECT_TRUE(question_shown_);
    EXPECT_EQ(settings::settings.default_item.pause, 17);
    for (const char* f : GONE) EXPECT_TRUE(exists(f)) << f;
}

TEST_F(FactoryReset, AnyOtherButtonResumesNormalStartupAndChangesNothing) {
    for (char key : {'1', 'a', 'd', 'w', 'x', '3'}) {
        SCOPED_TRACE(std::string("key ") + key);
        EXPECT_EQ(answer(key), 0);
        EXPECT_TRUE(question_shown_);
        EXPECT_EQ(ws_->text_at(0, 0, COLOUR_WHITE), "* Normal startup resumed.");
        EXPECT_EQ(settings::settings.default_item.pause, 17);
        for (const char* f : GONE) EXPECT_TRUE(exists(f)) << f;
        EXPECT_EQ(frame::resume_find(0x12345678), 63);
    }
}

} // namespace
