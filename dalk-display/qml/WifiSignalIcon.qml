import QtQuick

// The WiFi signal as a 32 x 32 picture: no link, weak, moderate or strong
// (any other level shows strong).
Image {
    property int signal_level: 0
    width: 32
    height: 32
    fillMode: Image.Stretch
    source: signal_level === 0 ? "pictures/wifi_no_signal.svg"
          : signal_level === 1 ? "pictures/wifi_signal_weak.svg"
          : signal_level === 2 ? "pictures/wifi_signal_moderate.svg"
          : "pictures/wifi_signal_strong.svg"
}
