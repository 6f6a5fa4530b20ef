import QtQuick

// A picture fetched from the widget's configured address.
RemoteContentView {
    picture_name: "remote_image"
    loading_text: "Loading image"
    failed_title: "Failed to load image"
}
