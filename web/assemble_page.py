#!/usr/bin/python3
"""Puts the page together: the module (its WebAssembly inside), the
worklet, the script and the style into one self-contained blorft.html."""
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def inside_script(text):
    # A script element ends at the first "</script"; nothing of ours may.
    return text.replace("</script", "<\\/script")


def main():
    template, css, worklet, page, module, out = sys.argv[1:7]
    html = read(template)
    for mark, text in (("@CSS@", read(css)), ("@WORKLET@", inside_script(read(worklet))),
                       ("@PAGE@", inside_script(read(page))), ("@MODULE@", inside_script(read(module)))):
        html = html.replace(mark, text, 1)
    with open(out, "w", encoding="utf-8") as f:
        f.write(html)


main()
