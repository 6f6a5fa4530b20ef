#pragma once
// The headless UI platform: the Qt application object on the calling thread
// (the process's main thread), with the software scene graph, and the
// event-loop proxy that post_to_ui hands closures to. The device's DRM/KMS
// platform builds on the same steps.

#include <memory>
#include <thread>

class QGuiApplication;

namespace dalk::display {

class UiPlatform {
 public:
  // QT_QPA_PLATFORM defaults to "offscreen" when unset.
  UiPlatform(int& argc, char** argv);
  // Marks the event loop terminated (later posts fail), then drops the
  // application and every closure still queued.
  ~UiPlatform();
  UiPlatform(const UiPlatform&) = delete;
  UiPlatform& operator=(const UiPlatform&) = delete;

  // Ends the event loop from the UI thread.
  static void quit();

 private:
  std::unique_ptr<QGuiApplication> app_;
  std::thread image_formats_;
};

}  // namespace dalk::display
