// The update window's tests run against real Qt widgets on the offscreen
// platform, with one application object for the whole run.
#include "platform/gui/Application.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    app.SetTitle("Update Helper");
    return RUN_ALL_TESTS();
}
