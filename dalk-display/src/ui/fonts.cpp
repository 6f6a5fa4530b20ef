#include "dalk/display/ui/fonts.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

namespace dalk::display::ui {

namespace {

struct FontFamily {
  const char* ui_name;
  const char* files[3];  // weights 400, 600, 700
};

// The bundled files (copied from Debian's fonts-inter at build time).
constexpr FontFamily kFamilies[] = {
    {kDefaultFontFamily, {"Inter-Regular.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"}},
    {kDisplayFontFamily, {"InterDisplay-Regular.otf", "InterDisplay-SemiBold.otf", "InterDisplay-Bold.otf"}},
};

// The font's bytes where the binary holds them: registered by path, the
// font database and every face FreeType opens would each read a heap copy
// of the file (several MiB for the six files).
int add_font(const QString& path) {
  const QResource resource(path);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
    return QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size()));
  }
  return QFontDatabase::addApplicationFont(path);
}

Status register_all() {
  for (const FontFamily& family : kFamilies) {
    QString real_family;
    for (const char* file : family.files) {
      const QString path = QStringLiteral(":/dalk/fonts/") + QLatin1String(file);
      const int id = add_font(path);
      if (id < 0) return fail("Cannot load the built-in font " + path.toStdString());
      const QStringList names = QFontDatabase::applicationFontFamilies(id);
      if (!names.isEmpty()) real_family = names.front();
    }
    QFont::insertSubstitution(QLatin1String(family.ui_name), real_family);
  }
  const QFont font{QLatin1String(kDefaultFontFamily)};
  QGuiApplication::setFont(font);
  return {};
}

}  // namespace

Status register_fonts() {
  static const Status result = register_all();
  return result;
}

}  // namespace dalk::display::ui
