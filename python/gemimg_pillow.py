"""The Pillow plugin for GEM raster images: `import gemimg_pillow` registers it, as `import
gemimg` does; this name is the plugin module gemimg._pillow itself."""
import sys

import gemimg._pillow

sys.modules[__name__] = gemimg._pillow
