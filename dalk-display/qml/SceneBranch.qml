import QtQuick

// The scene layer. The scene view with its cycling joins it later; until
// then it is an empty full-window layer without a touch area of its own.
Item {
    width: 1280
    height: 480
}
