// The start-up steps both windows share.
#include "connection/form_create.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/recording_window.h"

namespace {

TEST(FormCreate, EndsTheThreeProgramsInOrderBeforeTheCaption)
{
    RecordingWindow window;
    window.caption = "Прошивка";
    std::vector<std::string> steps;
    FormCreate(window, [&](const std::string& file) { steps.push_back(file + " under " + window.caption); });

    EXPECT_EQ(steps, (std::vector<std::string>{"MTR_k11.exe under Прошивка", "MTR_k10.exe under Прошивка",
                                               "MTR_k12.exe under Прошивка"}));
    // Two blanks after "версии" and before "для": the version text loses its letter and gains
    // a blank.
    EXPECT_EQ(window.caption, "Прошивка версии  1.35  для ЛМ-11, ЛМ-10");
    EXPECT_TRUE(window.log.empty());
}

}  // namespace
