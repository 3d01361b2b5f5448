# The folders each folder's code may include, as "folder/file.h" from the
# top of the tree. The demo is four layers, each above the ones before it;
# the virtual PC implements the demo's door to the machine; the host drives
# the PC and starts the demo; the tools read and write the demo's files.
# Tests, benchmarks and fuzz targets may include everything.
set(BRIMVALE_LAYERS platform music parts app machine host tools)
set(BRIMVALE_SEES_platform platform)
set(BRIMVALE_SEES_music platform music)
set(BRIMVALE_SEES_parts platform music parts)
set(BRIMVALE_SEES_app platform music parts app)
set(BRIMVALE_SEES_machine platform machine)
set(BRIMVALE_SEES_host platform music parts app machine host)
set(BRIMVALE_SEES_tools platform music parts app tools)
