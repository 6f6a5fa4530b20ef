/*
 * Shows a QImage in a Qt Quick scene. The setters only record the change and request an update;
 * updatePaintNode later builds the texture, and does so again only when the image or the node is
 * new.
 */
#include "dalk/display/ui/image_item.hpp"

#include "dalk/display/ui/canvas_part.hpp"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace dalk::display::ui {

ImageItem::ImageItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void ImageItem::set_image(const QImage& image) {
  if (image.cacheKey() == image_.cacheKey()) return;
  image_ = image;
  image_dirty_ = true;
  // The item's natural size is that of the whole canvas, so a cropped part does not alter the
  // layout.
  const QSize canvas = canvas_size(image_);
  setImplicitSize(canvas.width(), canvas.height());
  update();
  Q_EMIT image_changed();
}

void ImageItem::set_smooth_scaling(bool smooth) {
  if (smooth == smooth_scaling_) return;
  smooth_scaling_ = smooth;
  update();
  Q_EMIT smooth_scaling_changed();
}

QSGNode* ImageItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (image_.isNull() || width() <= 0 || height() <= 0) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<QSGImageNode*>(old);
  if (node == nullptr) {
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    // A new node has no texture yet, even if the image was uploaded to an earlier node.
    image_dirty_ = true;
  }
  if (image_dirty_) {
    node->setTexture(window()->createTextureFromImage(image_));
    image_dirty_ = false;
  }
  node->setFiltering(smooth_scaling_ ? QSGTexture::Linear : QSGTexture::Nearest);
  node->setRect(part_rect(image_, boundingRect()));
  return node;
}

}  // namespace dalk::display::ui
