import { useEffect, useRef } from "react";
import { isMatrix, previewGeometry, settingsValid, type Settings } from "../model/rules";
import { KM_TEXT } from "../texts";

export interface MatrixPreviewProps {
  matrix: unknown;
  settings: Settings;
}

/** The label as a 203 dpi printer would lay it out: a sheet in dots, the symbol in 3-dot modules. */
export function MatrixPreview({ matrix, settings }: MatrixPreviewProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawable = isMatrix(matrix) && settingsValid(settings);
  const geometry = drawable ? previewGeometry(matrix, settings) : null;

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !geometry || !isMatrix(matrix)) return;
    canvas.width = geometry.sheetWidth;
    canvas.height = geometry.sheetHeight;
    const context = canvas.getContext("2d");
    if (!context) return;
    context.fillStyle = "#fff";
    context.fillRect(0, 0, geometry.sheetWidth, geometry.sheetHeight);
    if (!geometry.fits) return;
    context.fillStyle = "#000";
    const { x, y, module } = geometry;
    const quiet = 2 * module;
    for (let r = 0; r < matrix.height; r += 1) {
      for (let c = 0; c < matrix.width; c += 1) {
        if (matrix.modules[r * matrix.width + c] === 1) {
          context.fillRect(x + quiet + module * c, y + quiet + module * r, module, module);
        }
      }
    }
  }, [matrix, geometry?.sheetWidth, geometry?.sheetHeight, geometry?.x, geometry?.y, geometry?.fits]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!geometry) return null;
  return (
    <figure className="km-preview">
      <canvas
        ref={canvasRef}
        width={geometry.sheetWidth}
        height={geometry.sheetHeight}
        role="img"
        aria-label={KM_TEXT.previewLabel}
        style={{
          width: `${Math.min(400, settings.paperWidthMm * 5)}px`,
          height: "auto",
          imageRendering: "pixelated",
          border: "1px solid #bbb",
          background: "#fff",
        }}
      />
      <figcaption className="muted">{KM_TEXT.previewCaption(settings.paperWidthMm, settings.paperHeightMm)}</figcaption>
      {!geometry.fits && (
        <p role="alert" className="notice error">
          {KM_TEXT.previewNoFit}
        </p>
      )}
    </figure>
  );
}
