// The chart sheet tool as reviewers run it: a real child process writing a
// PNG of every chart variant.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int run_sheet_tool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral(DALK_CHART_SHEET_TOOL), args);
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  return tool.exitCode();
}

TEST(ChartSheetTool, WritesOneSheetOfAllCharts) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("sheet.png"));
  ASSERT_EQ(run_sheet_tool({"--out", out}), 0);
  const QImage sheet(out);
  ASSERT_FALSE(sheet.isNull());
  EXPECT_EQ(sheet.width(), 2600);
  // The full-size ticker (1280 x 480) and the pool's big charts stack up.
  EXPECT_GT(sheet.height(), 2000);

  EXPECT_EQ(run_sheet_tool({}), 2);
  EXPECT_EQ(run_sheet_tool({"--out", dir.filePath(QStringLiteral("missing/dir/x.png"))}), 1);
}

}  // namespace
