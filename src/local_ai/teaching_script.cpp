#include "local_ai/teaching_local.hpp"

namespace zem::local_ai {

namespace {

// Written into each job folder and run by the configured interpreter. Its
// standard output lines become progress events; its failures go to
// standard error with a non-zero exit code.
constexpr char kScript[] = R"PY(import argparse
import os
import sys
import time
import types
from pathlib import Path


def say(text):
    print(text, flush=True)


def fail(text):
    print(text, file=sys.stderr, flush=True)
    sys.exit(1)


def find_u2net(weights):
    base = os.environ.get("U2NET_HOME") or os.environ.get("REMBG_HOME") or str(Path(weights) / "rembg")
    base = Path(base)
    for folder in (base, base / "models", base / "models" / "u2netp", Path.home() / ".u2net"):
        if (folder / "u2netp.onnx").is_file():
            os.environ["U2NET_HOME"] = str(folder.resolve())
            return
    fail("Background-removal weights are missing. Install u2netp separately; no download was started.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("output")
    parser.add_argument("--triposr", required=True)
    parser.add_argument("--weights", required=True)
    parser.add_argument("--chunk-size", type=int, default=4096)
    parser.add_argument("--resolution", type=int, default=192)
    parser.add_argument("--offline", action="store_true")
    args = parser.parse_args()
    started = time.time()

    if args.offline:
        find_u2net(args.weights)
    if not args.output.lower().endswith(".glb"):
        parser.error("output must have a .glb extension")

    import numpy as np
    import rembg
    import torch
    import trimesh
    from PIL import Image
    from skimage import measure

    if not torch.cuda.is_available():
        fail("CUDA is unavailable in the local 3D environment.")

    # TripoSR asks for a CUDA marching-cubes package; the CPU one of
    # scikit-image gives the same surface.
    mc = types.ModuleType("torchmcubes")

    def marching_cubes(volume, threshold):
        grid = volume.detach().cpu().numpy()
        verts, faces, _normals, _values = measure.marching_cubes(grid, level=threshold)
        verts = torch.from_numpy(np.ascontiguousarray(verts[:, ::-1])).to(volume.device).float()
        faces = torch.from_numpy(np.ascontiguousarray(faces)).to(volume.device).long()
        return verts, faces

    mc.marching_cubes = marching_cubes
    sys.modules["torchmcubes"] = mc
    sys.path.insert(0, args.triposr)
    from tsr.system import TSR
    from tsr.utils import remove_background, resize_foreground
    from tsr.bake_texture import bake_texture

    say("CUDA: " + torch.cuda.get_device_name(0))
    model = TSR.from_pretrained(args.weights, config_name="config.yaml", weight_name="model.ckpt")
    model.renderer.set_chunk_size(args.chunk_size)
    model.to("cuda")
    model.eval()

    image = Image.open(args.reference)
    image.thumbnail((1024, 1024))
    session = rembg.new_session("u2netp")
    image = remove_background(image, session)
    image = resize_foreground(image, 0.85)
    rgba = np.array(image).astype(np.float32) / 255.0
    rgb = rgba[:, :, :3] * rgba[:, :, 3:4] + (1 - rgba[:, :, 3:4]) * 0.5
    image = Image.fromarray((rgb * 255.0).astype(np.uint8))

    say("Reconstructing surfaces")
    with torch.no_grad():
        scene_codes = model([image], device="cuda")
    mesh = model.extract_mesh(scene_codes, False, resolution=args.resolution)[0]
    mesh.fix_normals()

    say("Baking texture for {:,} triangles".format(len(mesh.faces)))
    baked = bake_texture(mesh, model, scene_codes[0], 768)
    texture = Image.fromarray((np.clip(baked["colors"], 0, 1) * 255).astype(np.uint8)).transpose(
        Image.FLIP_TOP_BOTTOM)
    material = trimesh.visual.material.PBRMaterial(baseColorTexture=texture, roughnessFactor=0.8, metallicFactor=0.0)
    textured = trimesh.Trimesh(
        vertices=mesh.vertices[baked["vmapping"]],
        faces=baked["indices"],
        vertex_normals=mesh.vertex_normals[baked["vmapping"]],
        visual=trimesh.visual.TextureVisuals(uv=baked["uvs"], material=material),
        process=False,
    )
    textured.apply_transform(trimesh.transformations.rotation_matrix(-np.pi / 2, [1, 0, 0]))
    textured.apply_transform(trimesh.transformations.rotation_matrix(np.pi, [0, 1, 0]))
    out = Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    textured.export(str(out), file_type="glb", include_normals=True)
    say("{} · {:,} bytes · {:.1f} s".format(out.resolve(), out.stat().st_size, time.time() - started))


if __name__ == "__main__":
    main()
)PY";

}  // namespace

// The view refers to static storage, so it stays valid for the whole run and the caller copies it
// only to write the file. Changes to the script must keep its command line in step with the
// argument list in run_teaching_job, which passes no chunk size or resolution, so the defaults
// 4096 and 192 apply. Lines are flushed one by one because a piped standard output would otherwise
// hold them back and progress would arrive late. Transparent pixels are blended onto mid grey:
// with alpha 0 a channel becomes 0.5, stored as 127. The offline option makes missing u2netp
// weights an error before rembg is loaded.
std::string_view teaching_generate_script() { return kScript; }

}  // namespace zem::local_ai
