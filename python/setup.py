# Installs with the setuptools that Debian ships and no download:
#   pip install ./python
import os
import re

from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
# One version: the header's, carried into the generated prototypes.
with open(os.path.join(HERE, "qkreader", "_capi.py"), encoding="utf-8") as f:
    VERSION = re.search(r"^VERSION = '([^']+)'", f.read(), re.M).group(1)

setup(
    name="qkreader",
    version=VERSION,
    description="Q&K smart-card readers from Python, over libqkreader",
    license="MIT",
    packages=["qkreader"],
    python_requires=">=3.7",
)
