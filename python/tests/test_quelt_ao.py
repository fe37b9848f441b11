"""The module against the command line, and its promises to scripts."""
import os
import signal
import subprocess
import threading
import time

import numpy
import pytest

import quelt_ao
from conftest import glb_bytes, read_glb, terrain


@pytest.mark.parametrize("function, kwargs, command", [
    ("convert", {}, ["convert"]),
    ("convert", {"smooth_normals": True, "compress": "meshopt"}, ["convert", "--smooth-normals", "--compress", "meshopt"]),
    ("bake", {"rays": 64}, ["bake", "--rays", "64"]),
    ("bake", {"rays": 32, "radius": 0.2, "ground": True, "cavity": 0.5, "smooth": True, "min": 0.2, "weld": True},
     ["bake", "--rays", "32", "--radius", "0.2", "--ground", "--cavity", "0.5", "--smooth", "--min", "0.2", "--weld"]),
    ("bake", {"rays": 64, "place_nodes": True, "seamless": True, "area_samples": True, "max_error": 1.5,
              "ao_model": "classic"},
     ["bake", "--rays", "64", "--place-nodes", "--seamless", "--area-samples", "--max-error", "1.5",
      "--ao-model", "classic"]),
    ("bake", {"rays": 32, "pack": "r=ao,g=thickness,b=curvature", "precision": 16, "curvature_radius": 0.05},
     ["bake", "--rays", "32", "--pack", "r=ao,g=thickness,b=curvature", "--precision", "16",
      "--curvature-radius", "0.05"]),
    ("bake", {"rays": 32, "map": "thickness", "target": "attribute"},
     ["bake", "--rays", "32", "--map", "thickness", "--target", "attribute"]),
    ("bake", {"rays": 16, "compress": "draco", "compress_bits": 12},
     ["bake", "--rays", "16", "--compress", "draco", "--compress-bits", "12"]),
    ("simplify", {"ratio": 0.3, "algorithm": "meshopt"}, ["simplify", "--ratio", "0.3", "--algorithm", "meshopt"]),
])
def test_file_functions_write_the_command_lines_bytes(cli, models, tmp_path, function, kwargs, command):
    for model in ("terrain.glb", "steps.obj"):
        ours, theirs = tmp_path / f"module-{model}.glb", tmp_path / f"cli-{model}.glb"
        getattr(quelt_ao, function)(models / model, str(ours), **kwargs)
        subprocess.run([cli, *command, str(models / model), str(theirs)], check=True, capture_output=True)
        assert ours.read_bytes() == theirs.read_bytes(), f"{function} {kwargs} on {model}"


def test_occlusion_is_the_bakes_value_before_colours(tmp_path):
    positions, triangles = terrain()
    normals = numpy.tile([0.0, 1.0, 0.0], (len(positions), 1))
    for given_normals in (None, normals):
        model = tmp_path / "mesh.glb"
        model.write_bytes(glb_bytes(positions, triangles, given_normals))
        quelt_ao.bake(model, tmp_path / "baked.glb", rays=64, min=0.0, intensity=1.0)
        document, binary = read_glb(tmp_path / "baked.glb")
        colour = document["accessors"][document["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"]]
        view = document["bufferViews"][colour["bufferView"]]
        baked = numpy.frombuffer(binary, numpy.uint8, colour["count"] * 4, view.get("byteOffset", 0)).reshape(-1, 4)[:, 0]

        values = quelt_ao.occlusion(positions, triangles.ravel(), given_normals, rays=64)
        assert values.dtype == numpy.float32 and values.shape == (len(positions),)
        assert values.min() < 0.9, "the block's foot is occluded"
        # The bake's own mapping at intensity 1 and minimum 0, in 32-bit floats.
        one = numpy.float32(1)
        factor = one - one * (one - numpy.round(values * 255).astype(numpy.float32) / numpy.float32(255))
        assert numpy.array_equal(numpy.trunc(factor * numpy.float32(255)).astype(numpy.uint8), baked)


def test_occlusion_radius_can_be_absolute():
    positions, triangles = terrain()
    diagonal = float(numpy.linalg.norm(positions.max(axis=0) - positions.min(axis=0)))
    relative = quelt_ao.occlusion(positions, triangles, rays=64, radius=0.1)
    absolute = quelt_ao.occlusion(positions, triangles, rays=64, absolute_radius=0.1 * diagonal)
    assert numpy.abs(relative - absolute).max() <= 1 / 255
    # Arrays of other layouts and types read as the same mesh.
    assert numpy.array_equal(quelt_ao.occlusion(positions.astype(numpy.float32)[::1], triangles.astype(numpy.int16), rays=64,
                                                radius=0.1), relative)


@pytest.mark.parametrize("call, error, words", [
    (lambda p, t: quelt_ao.occlusion(p[:, :2], t), TypeError, "positions"),
    (lambda p, t: quelt_ao.occlusion(p.astype(numpy.int32), t), TypeError, "positions"),
    (lambda p, t: quelt_ao.occlusion(p, t.astype(numpy.float32)), TypeError, "indices"),
    (lambda p, t: quelt_ao.occlusion(p, t.ravel()[:-1]), ValueError, "whole triangles"),
    (lambda p, t: quelt_ao.occlusion(p, t + len(p)), ValueError, "indices"),
    (lambda p, t: quelt_ao.occlusion(p, t, p[:3]), ValueError, "normals"),
    (lambda p, t: quelt_ao.occlusion(p, t, rays=0), ValueError, "rays: expected a whole number from 1 to 65536"),
    (lambda p, t: quelt_ao.occlusion(p, t, radius=2), ValueError, "radius: expected a number from 0.001 to 1"),
    (lambda p, t: quelt_ao.occlusion(p, t, max_error=-1), ValueError, "max_error"),
    (lambda p, t: quelt_ao.occlusion(p, t, ao_model="soft"), ValueError, "ao_model"),
    (lambda p, t: quelt_ao.occlusion(p, t, ao_model=1), TypeError, "ao_model"),
    (lambda p, t: quelt_ao.occlusion(p, t, radius=0.1, absolute_radius=1), ValueError, "not both"),
    (lambda p, t: quelt_ao.occlusion(p, t, ground="yes"), TypeError, "ground"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", rays=1.5), ValueError, "rays"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", intensity=11), ValueError, "intensity: expected a number from 0 to 10"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", target="rgb"), ValueError, "target"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", map="cavity"), ValueError, "map"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", pack="r=ao", map="thickness"), ValueError, "pack cannot"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", pack="r=ao,r=thickness"), ValueError, "channel r is given twice"),
    (lambda p, t: quelt_ao.bake("a.glb", "b.glb", precision=12), ValueError, "precision: expected 8 or 16"),
    (lambda p, t: quelt_ao.batch(["a.glb"], "out", "bake", pack=3), TypeError, "pack"),
    (lambda p, t: quelt_ao.simplify("a.glb", "b.glb", algorithm="fast"), ValueError, "algorithm"),
    (lambda p, t: quelt_ao.convert("a.glb", "b.glb", compress_bits=20), ValueError, "compress_bits"),
    (lambda p, t: quelt_ao.batch(["a.glb"], "out", "paint"), ValueError, "command"),
    (lambda p, t: quelt_ao.batch(["a.glb"], "out", "convert", rays=3), TypeError, "rays"),
    (lambda p, t: quelt_ao.bake("/no/such/model.glb", "b.glb"), quelt_ao.Error, "Failed to read model: Failed to read /no/such/model.glb"),
])
def test_bad_arguments_raise_the_named_exceptions(call, error, words):
    positions, triangles = terrain(6)
    with pytest.raises(error) as raised:
        call(positions, triangles)
    assert words in str(raised.value)
    assert issubclass(quelt_ao.Error, RuntimeError)


def test_keyboard_interrupt_stops_a_bake_and_writes_nothing(models, tmp_path):
    output = tmp_path / "stopped.glb"
    timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        quelt_ao.bake(models / "dense.glb", output, rays=65536)
    timer.join()
    # Far below the bake's own length: the call stopped, it did not finish.
    assert time.monotonic() - started < 5
    assert not output.exists()
    assert list(tmp_path.iterdir()) == []


def test_progress_is_called_on_the_calling_thread_at_most_ten_times_a_second(models, tmp_path):
    calls = []
    quelt_ao.bake(models / "dense.glb", tmp_path / "out.glb", rays=256,
                  progress=lambda fraction, message: calls.append((time.monotonic(), threading.get_ident(), fraction, message)))
    assert calls, "a bake of a second or more reports progress"
    assert {ident for _, ident, _, _ in calls} == {threading.get_ident()}
    assert all(later[0] - earlier[0] >= 0.099 for earlier, later in zip(calls, calls[1:]))
    assert all(0.0 <= fraction <= 1.0 and isinstance(message, str) for _, _, fraction, message in calls)


def test_batch_returns_one_result_per_file(cli, models, tmp_path):
    broken = tmp_path / "inputs" / "broken.glb"
    broken.parent.mkdir()
    broken.write_bytes(b"not a model")
    (tmp_path / "inputs" / "terrain.glb").write_bytes((models / "terrain.glb").read_bytes())
    results = quelt_ao.batch([tmp_path / "inputs"], tmp_path / "out", "bake", rays=16, jobs=2,
                             pack="r=ao,g=thickness", report=tmp_path / "report.json")
    assert [(os.path.basename(r["input"]), r["status"]) for r in results] == [("broken.glb", "failed"), ("terrain.glb", "ok")]
    assert "broken.glb" in results[0]["input"] and results[0]["error"]
    assert results[1]["bytes"] == (tmp_path / "out" / "terrain.glb").stat().st_size
    single = tmp_path / "single.glb"
    subprocess.run([cli, "bake", "--rays", "16", "--pack", "r=ao,g=thickness", str(models / "terrain.glb"), str(single)],
                   check=True)
    assert (tmp_path / "out" / "terrain.glb").read_bytes() == single.read_bytes()
    assert (tmp_path / "report.json").exists()


def test_every_function_has_a_manual():
    for name in ("convert", "bake", "simplify", "batch", "occlusion"):
        doc = getattr(quelt_ao, name).__doc__
        assert doc.startswith(name + "(") and len(doc.splitlines()) > 5, name
