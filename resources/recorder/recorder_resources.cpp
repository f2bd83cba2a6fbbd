// Anchor of the recorder_resources library; the artwork itself is compiled in by qt_add_resources.
namespace recorder::resources {
int artworkVersion = 1;
}
