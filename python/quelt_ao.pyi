"""Quelt AO Baker: bake ambient occlusion into 3D models from Python."""
import os
from typing import Callable, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy
import numpy.typing

_Path = Union[str, os.PathLike]
_Progress = Optional[Callable[[float, str], object]]
_Codec = Optional[Literal["none", "meshopt", "draco"]]


class Error(RuntimeError):
    """A failure, with the whole message the command line prints."""


class SimplifyCounts(TypedDict):
    triangles_before: int
    triangles_after: int


class BatchFile(TypedDict, total=False):
    input: str
    output: str
    status: Literal["ok", "failed", "skipped", "cancelled"]
    error: str
    seconds: float
    vertices: int
    triangles: int
    bytes: int
    input_bytes: str
    output_bytes: str


def convert(input: _Path, output: _Path, *, max_vertices: int = 67108864, weld: bool = False,
            smooth_normals: Union[None, bool, float] = None, compress: _Codec = None, compress_bits: int = 14,
            progress: _Progress = None) -> None: ...


def bake(input: _Path, output: _Path, *, rays: int = 1024, radius: float = 0.05, intensity: float = 1.0,
         min: float = 0.05, cavity: float = 0.0, smooth: bool = False, ground: bool = False,
         place_nodes: bool = False, seamless: bool = False, area_samples: bool = False, max_error: float = 0.0,
         ao_model: Literal["falloff", "classic"] = "falloff",
         target: Literal["color", "red", "green", "blue", "alpha", "attribute"] = "color",
         map: Literal["ao", "thickness", "curvature"] = "ao", pack: Optional[str] = None,
         precision: Literal[8, 16] = 8, curvature_radius: float = 0.02,
         max_vertices: int = 67108864, weld: bool = False, smooth_normals: Union[None, bool, float] = None,
         compress: _Codec = None, compress_bits: int = 14, progress: _Progress = None) -> None: ...


def simplify(input: _Path, output: _Path, *, ratio: float = 0.5, algorithm: Literal["quadric", "meshopt"] = "quadric",
             max_vertices: int = 67108864, weld: bool = False, smooth_normals: Union[None, bool, float] = None,
             compress: _Codec = None, compress_bits: int = 14, progress: _Progress = None) -> SimplifyCounts: ...


def batch(inputs: Sequence[_Path], out_dir: _Path, command: Literal["convert", "bake", "simplify"], *,
          jobs: Optional[int] = None, skip_existing: bool = False, shard: Union[None, str, Tuple[int, int]] = None,
          report: Optional[_Path] = None, recursive: bool = False, progress: _Progress = None,
          **options: object) -> list[BatchFile]: ...


def occlusion(positions: numpy.typing.ArrayLike, indices: numpy.typing.ArrayLike,
              normals: Optional[numpy.typing.ArrayLike] = None, *, rays: int = 1024, radius: Optional[float] = None,
              absolute_radius: Optional[float] = None, cavity: float = 0.0, smooth: bool = False, ground: bool = False,
              seamless: bool = False, area_samples: bool = False, max_error: float = 0.0,
              ao_model: Literal["falloff", "classic"] = "falloff", progress: _Progress = None) -> numpy.typing.NDArray[numpy.float32]: ...
