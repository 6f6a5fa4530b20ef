import QtQuick

// A widget picture rendered by the widget's configured endpoint.
RemoteContentView {
    picture_name: "remote_widget_image"
    loading_text: "Loading widget"
    failed_title: "Failed to load widget"
}
