/*
 * Checks only that the UI fixture header compiles in a test.
 */
#include "ui_fixture.hpp"

TEST(SceneBuild, Placeholder) {}
