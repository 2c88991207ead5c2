"""Prints the test classes of an end-to-end test file, one a line: the classes that hold test_
methods. The build registers each as a test of its own, so the test runner runs them side by side."""

import ast
import sys

with open(sys.argv[1], encoding="utf-8") as source:
    tree = ast.parse(source.read())
for node in tree.body:
    if isinstance(node, ast.ClassDef) and any(
            isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
        print(node.name)
