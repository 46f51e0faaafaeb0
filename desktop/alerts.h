#pragma once
// Modal alerts: a short message, an informative text, buttons, a style, and
// optionally a text field, an image and a few labels below the text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/rgba_image.h"

namespace quor {

enum class AlertStyle { Warning, Informational, Critical };

struct AlertTextField {
  std::string text;         // pre-filled
  std::string placeholder;  // shown while empty
  int width = 260;          // points
  int height = 24;
};

struct AlertLabel {
  std::string text;
  double points = 11;
  bool bold = false;
  bool monospace = false;
  bool secondary = false;   // the dimmer label colour
  bool selectable = false;
};

struct Alert {
  std::string message;
  std::string informative_text;
  // The default style of a new alert is the warning style.
  AlertStyle style = AlertStyle::Warning;
  // First button first; it is the default (Return). Empty: one "OK".
  std::vector<std::string> buttons;
  std::optional<AlertTextField> text_field;
  std::optional<RgbaImage> image;
  std::vector<AlertLabel> labels;  // below the image
};

struct AlertAnswer {
  // Index of the pressed button; Escape or closing the alert counts as the
  // button titled "Cancel" when there is one, else -1.
  int button = -1;
  std::string text;  // the text field's content when there is one
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  // Shows the alert modally over the program's window and returns once it is
  // answered. Main loop only; the main loop keeps running meanwhile.
  virtual AlertAnswer run(const Alert& alert) = 0;
};

}  // namespace quor
