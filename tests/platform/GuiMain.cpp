// The entry of the tests that drive real widgets: Qt's offscreen platform, so
// that no display is needed, and one application object for all of them.
#include "platform/gui/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as CTest's discovery does) needs no GUI.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    TApplication app(argc, argv);
    app.Initialize();
    app.SetTitle("Platform Test");
    return RUN_ALL_TESTS();
}
