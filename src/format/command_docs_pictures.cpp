// Reference entries: the picture command and image sets.
#include "format/command_reference_parts.h"

namespace {

// Type text shared by every layer-naming parameter in this file: cg's path, second, third and
// fourth, and image_set's layer. Editing it changes all of those rows together.
constexpr const char* k_layer = "text (layer path)";

// An operation selector of `cg`: its presence picks the operation; the value
// it carries only matters where the text says so.
parameter_doc selector(const char* name, const char* range, const char* text) {
  // Fixes the type to "switch" and the default to "not this operation" for every cg selector row,
  // so only name, range and text vary. For example, selector("flip", "value 0..1", ...) yields the
  // row {"flip", "switch", "value 0..1", "not this operation", ...}, in the same name, type,
  // range, default, text order as the hand-written rows.
  return {name, "switch", range, "not this operation", text};
}

// Builds the cg entry in two steps. The command_doc is created with an empty parameter list ({}),
// and the rows are assigned to d.parameters afterwards. The selector precedence is stated only in
// the description's ordered list. The selector rows further down follow exactly the same order,
// resize_nearest through capture. Nothing enforces that match, so a new selector has to be placed
// in both to keep them in step.
command_doc cg() {
  // The example shows the two result paths the description explains. The blur line names `second`,
  // so the blurred picture lands in a new layer photo_blur and photo keeps its own. The monochrome
  // line has no `second`, so photo's picture is replaced in place with full grey (value 0). Only
  // the first selector present counts, so a call written with both blur=1 and monochrome=1 would
  // run blur only.
  command_doc d{"cg", "Pictures", "Change the pixels of a layer's picture: one filter, copy, resize or other operation a call",
                "Each call runs exactly one operation, chosen by the first selector present in this order: "
                "resize_nearest, resize_bilinear, resize_bicubic, resize_smooth, resize_lanczos, rotate, "
                "rotate_bilinear, monochrome, tone, sepia, brightness, threshold, flip, mirror, mosaic, blur, "
                "horizontal_blur, vertical_blur, box_blur, shadow, box_shadow, shuffle, horizontal_wave, "
                "vertical_wave, wave, swirl, negative, fill_colour, fill_alpha, fill, font_slot and draw_text (these two "
                "go on to the next selector), alpha_copy, faded_copy, mix, touch, difference_copy, common_copy, trim, "
                "canvas, copy_attributes, copy, swap, swap_attributes, refresh_textures, capture. Give one selector "
                "a call. The operation works on the layer `path`; with `second` the result goes to that layer (made "
                "when it does not exist) and `path` keeps its picture; without it the result replaces `path`'s "
                "picture, which becomes the size of the rectangle. A `path` that names no layer, or a layer without "
                "a picture, makes the call do nothing. A call with no selector only sets the text font back to slot "
                "0. Errors end the game with the error dialog.",
                {},
                "layer path=\"photo\", file=\"cg/bg.png\", priority=5\n"
                "cg path=\"photo\", second=\"photo_blur\", blur=1, value=6\n"
                "cg path=\"photo\", monochrome=1, value=0"};
  // Worked cases from the texts below. For canvas on a 20 x 10 picture given only x1=2 and y1=2,
  // x2 and y2 keep their rectangle defaults of width - 1 = 19 and height - 1 = 9. The new width is
  // 2 + 20 + 19 = 41 and the new height is 2 + 10 + 9 = 21, which matches the row. For trim,
  // value=10 is 8 + 2, naming the top and left sides. The *_100 rows take their defaults from the
  // plain rows, so width=64 means width_100=6400 unless given. The value row's "V" and "MAX" stand
  // in for the number given and the operation's upper limit.
  d.parameters = {
      {"path", k_layer, "", "required", "The layer operated on (the first layer)."},
      {"second", k_layer, "a layer, not a group (\"name/\"): else error 101291", "no second layer",
       "The layer that receives the result; made empty when missing. Needed by the copies, mix, swap and capture."},
      {"third", k_layer, "", "no third layer (mix then draws nothing)",
       "mix: the layer that receives the mix of `path` and `second`."},
      {"fourth", k_layer, "", "none", "Resolved and made like the others; no operation uses it."},
      {"unused5", "integer", "", "-", "Not read."},
      {"value", "integer expression", "per operation (below); outside: error 101000 \"[cg] value = V is outside 0..MAX.\"",
       "0",
       "The operation's amount: brightness and threshold 0..256 (128 = unchanged), monochrome 0..256 (0 grey, 128 unchanged, 256 "
       "strongest colours), "
       "tone and sepia a colour 0xRRGGBB, blur/shadow radius 0..256 (0 counts as 1), mosaic block size 0..256, "
       "shuffle passes x2 0..256, wave amplitude in pixels, swirl angle in tenths of a degree, fills the colour "
       "(fill_colour 0xRRGGBB, fill_alpha 0..255, fill 0xAARRGGBB), rotation angle in degrees, trim side flags "
       "0..15 (8 top, 4 bottom, 2 left, 1 right), mix weight 0..256, draw_text extra outline passes; flip, mirror "
       "and negative take 0 or 1."},
      {"value2", "integer expression", "", "0", "Waves: the phase in degrees."},
      {"text", "text", "", "none", "The text drawn by `draw_text`."},
      {"x1", "integer", "clamped into the picture for the filters", "0",
       "Left edge of the rectangle; for copies, mix and draw_text the x position; for canvas the left margin."},
      {"y1", "integer", "clamped into the picture for the filters", "0",
       "Top edge of the rectangle; the y position of copies, mix and draw_text; for canvas the top margin."},
      {"x2", "integer",
       "clamped into the picture; a right edge left of x1 is error 101000 naming x2 and the value given",
       "the picture's width - 1", "Right edge of the rectangle (inclusive); for canvas the right margin."},
      {"y2", "integer", "as x2", "the picture's height - 1",
       "Bottom edge of the rectangle (inclusive); for canvas the bottom margin."},
      {"width", "integer", "1..8192 for the resizes: else error 101000", "0",
       "Target width of a resize in pixels (sets width_100 to width x 100)."},
      {"height", "integer", "1..8192 for the resizes: else error 101000", "0",
       "Target height of a resize in pixels."},
      {"x1_100", "integer", "", "x1 x 100", "Resizes: the rectangle's left edge in hundredths of a pixel."},
      {"y1_100", "integer", "", "y1 x 100", "Resizes: top edge in hundredths of a pixel."},
      {"x2_100", "integer", "", "x2 x 100", "Resizes: right edge in hundredths of a pixel."},
      {"y2_100", "integer", "", "y2 x 100", "Resizes: bottom edge in hundredths of a pixel."},
      {"width_100", "integer", "", "width x 100", "Resizes: target width in hundredths of a pixel."},
      {"height_100", "integer", "", "height x 100", "Resizes: target height in hundredths of a pixel."},
      selector("resize_nearest", "", "Resize the rectangle to width x height, nearest pixel."),
      selector("resize_bilinear", "give 1 (0 or other values resample nothing)", "Resize, bilinear."),
      selector("resize_bicubic", "give 1", "Resize, bicubic."),
      selector("resize_smooth", "give 1", "Resize, smooth bilinear shared over the worker threads."),
      selector("resize_lanczos", "give 1", "Resize, Lanczos."),
      selector("rotate", "1 or 2 (the two nearest-pixel kernels); with x1..y2: error 101282",
               "Turn the whole picture by `value` degrees about its centre; corners that leave are lost, "
               "uncovered areas become transparent."),
      selector("rotate_bilinear", "with x1..y2: error 101282", "Turn the whole picture by `value` degrees, bilinear."),
      selector("monochrome", "value 0..256",
               "Move the rectangle's colours toward grey or away from it: 0 full grey, 128 unchanged, above 128 "
               "more saturated (256 the strongest: each pixel moves away from its grey as far as its channels "
               "allow, all three in the same proportion)."),
      selector("tone", "value 0..0xFFFFFF", "Colour-tone the rectangle with the colour `value` (0xRRGGBB)."),
      selector("sepia", "value 0..0xFFFFFF", "Sepia-tone the rectangle."),
      selector("brightness", "value 0..256", "Add value - 128 to every colour byte (128 leaves it unchanged)."),
      selector("threshold", "value 0..256",
               "Pixels whose B+G+R reach 3 x value become white, the others black; works in place."),
      selector("flip", "value 0..1", "Reverse the rows of the rectangle (upside down)."),
      selector("mirror", "value 0..1", "Mirror left to right about the picture's centre line."),
      selector("mosaic", "value 0..256; with x1..y2: error 101283",
               "Blocks of value x value pixels of their mean colour, over the whole picture."),
      selector("blur", "value 0..256", "Weighted blur of radius value (with the picture's alpha, when it has one)."),
      selector("horizontal_blur", "value 0..256", "Box blur along rows."),
      selector("vertical_blur", "value 0..256", "Box blur along columns."),
      selector("box_blur", "value 0..256", "Box blur both ways."),
      selector("shadow", "value 0..256", "A soft black shadow from the picture's alpha (weighted)."),
      selector("box_shadow", "value 0..256", "A soft black shadow from the alpha (box)."),
      selector("shuffle", "value 0..256; with x1..y2: error 101284",
               "Shuffle 2x2 pixel blocks at random, value / 2 passes."),
      selector("horizontal_wave", "", "Shift rows sideways along a sine of amplitude `value`, phase `value2`."),
      selector("vertical_wave", "", "Shift columns up and down along a sine wave."),
      selector("wave", "", "Both waves at once."),
      selector("swirl", "", "Swirl the rectangle about its centre by `value` tenths of a degree."),
      selector("negative", "value 0..1", "Invert the colours."),
      selector("fill_colour", "", "Fill the rectangle with the opaque colour `value` (0xRRGGBB); works in place."),
      selector("fill_alpha", "", "Set the alpha of the rectangle to `value` (0..255); works in place."),
      selector("fill", "", "Fill the rectangle with the pixel `value` (0xAARRGGBB); works in place."),
      selector("font_slot", "0..7", "Select the font slot (see `font`) for this call's `draw_text`."),
      selector("draw_text", "needs `text` (else the task's turn ends without a word)",
               "Draw `text` into `path` at (x1, y1) with the current font slot, then go on to the selectors "
               "after it. The slot goes back to 0 at the end of the call."),
      selector("alpha_copy", "needs `second`: else error 101298",
               "Draw `path` onto `second` at (x1, y1), with `path`'s alpha and opacity."),
      selector("faded_copy", "needs `second`: else error 101298",
               "As alpha_copy, faded by `second`'s opacity."),
      selector("mix", "needs `second`: else error 101298; without `third` nothing is drawn and no error is said",
               "`third` becomes `path` mixed towards `second` by `value` (0 all `path`, 256 all `second`), placed "
               "at (x1, y1)."),
      selector("touch", "needs `second`: else error 101298", "Marks the layers for redrawing and changes nothing else."),
      selector("difference_copy", "needs `second`: else error 101298",
               "Pixels of `second` equal to `path`'s (placed at x1, y1) become 0, the others `path`'s."),
      selector("common_copy", "needs `second`: else error 101298",
               "Pixels of `second` equal to `path`'s stay, the others become 0."),
      selector("trim", "value 0..15", "Cut away transparent edges on the sides named by `value`."),
      selector("canvas", "",
               "Grow (positive) or cut (negative) the canvas by the margins x1 (left), x2 (right), y1 (top), y2 "
               "(bottom); new area is transparent. A size of 0 or less shows \"リサイズ後のサイズが不正です。\"; "
               "wider or taller than 8192: the size box and error 100010. Give all four margins: x2 and y2 left out "
               "are margins of the picture's width - 1 and height - 1 (their rectangle defaults), so a 20 x 10 "
               "picture given only x1=2, y1=2 becomes 41 x 21."),
      selector("copy_attributes", "needs `second`: else error 101296",
               "Copy the rectangle to `second` with the layer's visibility, opacity, place, blend and mask."),
      selector("copy", "needs `second`: else error 101296", "Copy the rectangle to `second`."),
      selector("swap", "needs `second` (error 101297); no x1..y2 (error 101281)",
               "Exchange the pictures of `path` and `second`."),
      selector("swap_attributes", "needs `second` (error 101297); no x1..y2 (error 101281)",
               "Exchange the pictures and the layer attributes."),
      selector("refresh_textures", "", "Upload the picture again to the layer's GPU textures."),
      selector("capture", "needs `second`; GPU drawing only",
               "Draw `path` through the GPU and read it back into `second` at the window's size."),
  };
  // Hands back the finished entry by value, so command_docs_pictures receives it with every
  // selector row already filled in.
  return d;
}

}  // namespace

// Builds the Pictures section: the cg entry first, then image_set, image_set_release and
// image_set_query. The push order is the order of the returned vector. The category "Pictures" is
// written out as a literal in each of the four entries rather than taken from one constant, so
// renaming it means editing every occurrence alike.
std::vector<command_doc> command_docs_pictures() {
  std::vector<command_doc> out;
  out.push_back(cg());
  // The three rows spell out when a call draws. `number` needs both `layer` and a loaded set, and
  // leaving out either gives "no drawing" with no error. `number` itself never fails: it is
  // clamped into 0..count - 1. With a set of 10 pictures, number=12 draws picture 9. `file` alone
  // loads a set without drawing anything. The example both loads faces.kis and draws its picture 3
  // into the existing layer face in one call.
  out.push_back({"image_set", "Pictures", "Load an image set and draw one of its pictures into a layer",
                 "An image set is one file of many JPEG pictures with optional alpha (`kxtool imageset` writes it). "
                 "One set is loaded at a time; loading another frees the first.",
                 {{"layer", k_layer, "must exist: else error 101250", "no drawing",
                   "The layer that receives the picture; its picture takes the set picture's size."},
                  {"file", "text (file name)", "not found: error 104060", "the loaded set stays",
                   "The set to load (found in the packs and the game folder like a picture)."},
                  {"number", "integer", "clamped to 0..count - 1", "no drawing",
                   "The picture to draw; needs `layer` and a loaded set."}},
                 "layer path=\"face\", file=\"cg/face.png\", priority=20, x=40, y=300\n"
                 "image_set layer=\"face\", file=\"cg/faces.kis\", number=3"});
  // Takes no parameters ({}). The description tells readers what image_set_query returns after a
  // release: count becomes 0, while value1..value3 keep the released set's numbers.
  out.push_back({"image_set_release", "Pictures", "Free the loaded image set",
                 "The count reads 0 afterwards; the three header values still read the released set's.", {},
                 "image_set_release"});
  // Only the first switch present is written to `output`, matching the rule in its description.
  // The example therefore reads just the count. A call giving no switch leaves the variable
  // unchanged, which is why the example initialises pictures to 0 first.
  out.push_back({"image_set_query", "Pictures", "Read a value of the loaded image set",
                 "The first switch given chooses the value; with none nothing is written. Before any load all "
                 "read 0.",
                 {{"output", "integer variable", "", "nothing is written", "Receives the value."},
                  {"count", "switch", "", "-", "The number of pictures in the set (0 after a release)."},
                  {"value1..value3", "switch", "", "-", "The set's three header values, as `kxtool imageset --values` wrote them."}},
                 "int pictures = 0\n"
                 "image_set_query output=pictures, count=1"});
  // Returns the four Pictures entries in the order they were pushed.
  return out;
}
