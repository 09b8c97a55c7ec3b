#!/usr/bin/env python3
"""Writes the tiny ONNX models that the AI tests and self-test cases run.

Usage: make_models.py OUTPUT_DIR

Every model has one float input "x" and one output "y" (float unless said), IR version 7 and
opset 13, which the supported runtimes all load.
  lv_stls.onnx          y = x, input [1,3,H,W] (H, W dynamic)
  stls_scale.onnx       y = 0.5 * x, [1,3,H,W]
  stls_onechan.onnx     y = mean over channels, kept: [1,1,H,W] (wrong shape)
  stls_bytes.onnx       y = x as 8-bit integers: [1,3,H,W] (wrong element type)
  lv_dmap.onnx          y = mean over channels: [1,518,518] from [1,3,518,518]
  dmap_const.onnx       y = 3 everywhere: [1,518,518]
  dmap_4d.onnx          y = mean over channels, kept: [1,1,518,518]
  dmap_small.onnx       y = mean over channels of the top-left 256 x 256
  dmap_empty.onnx       y = x with no rows: [1,3,0,518]
  dmap_bytes.onnx       y = mean over channels as 8-bit integers: [1,518,518]
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def tensor(name, dims):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)


def save(folder, file_name, nodes, in_dims, initializers=(), out_type=TensorProto.FLOAT):
    graph = helper.make_graph(nodes, file_name.split(".")[0], [tensor("x", in_dims)],
                              [helper.make_tensor_value_info("y", out_type, None)],
                              initializer=list(initializers))
    model = helper.make_model(graph, producer_name="lvtest",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    path = os.path.join(folder, file_name)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def scalar(name, value):
    return numpy_helper.from_array(np.array(value, dtype=np.float32), name)


def ints(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def mean(inp, out, keep):
    return helper.make_node("ReduceMean", [inp], [out], axes=[1], keepdims=keep)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    dyn = [1, 3, "H", "W"]
    fixed = [1, 3, 518, 518]
    save(folder, "lv_stls.onnx", [helper.make_node("Identity", ["x"], ["y"])], dyn)
    save(folder, "stls_scale.onnx", [helper.make_node("Mul", ["x", "k"], ["y"])], dyn,
         [scalar("k", 0.5)])
    save(folder, "stls_onechan.onnx", [mean("x", "y", 1)], dyn)
    save(folder, "stls_bytes.onnx", [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.UINT8)], dyn,
         out_type=TensorProto.UINT8)
    save(folder, "lv_dmap.onnx", [mean("x", "y", 0)], fixed)
    save(folder, "dmap_const.onnx",
         [helper.make_node("Mul", ["x", "zero"], ["z"]),
          helper.make_node("Add", ["z", "three"], ["s"]), mean("s", "y", 0)], fixed,
         [scalar("zero", 0.0), scalar("three", 3.0)])
    save(folder, "dmap_4d.onnx", [mean("x", "y", 1)], fixed)
    save(folder, "dmap_small.onnx",
         [helper.make_node("Slice", ["x", "starts", "ends", "axes"], ["c"]), mean("c", "y", 0)], fixed,
         [ints("starts", [0, 0]), ints("ends", [256, 256]), ints("axes", [2, 3])])
    save(folder, "dmap_empty.onnx",
         [helper.make_node("Slice", ["x", "starts", "ends", "axes"], ["y"])], fixed,
         [ints("starts", [0]), ints("ends", [0]), ints("axes", [2])])
    save(folder, "dmap_bytes.onnx",
         [mean("x", "m", 0), helper.make_node("Cast", ["m"], ["y"], to=TensorProto.UINT8)], fixed,
         out_type=TensorProto.UINT8)


if __name__ == "__main__":
    main()
